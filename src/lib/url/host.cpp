// The host parser of the URL Standard, https://url.spec.whatwg.org/#concept-host-parser,
// and the parsers and serialisers of the hosts it makes.
#include "lib/url/host.hpp"

#include <algorithm>

#include "lib/text/ascii.hpp"
#include "lib/url/idna.hpp"
#include "lib/url/percent_encoding.hpp"

namespace vaelt::url {
namespace {

using text::hexDigitValue;
using text::isAsciiDigit;
using text::isAsciiHexDigit;

// Code points no host of any kind may hold. Only ASCII bytes are listed, so the bytes of UTF-8
// sequences, all 0x80 or above, always pass.
bool isForbiddenHostCodePoint(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// A domain also refuses C0 controls, '%' and DEL. It is tested on the text after percent-decoding
// and IDNA, so "%41" passes as 'a', but a decoded '%' fails.
bool isForbiddenDomainCodePoint(unsigned char c) {
  return isForbiddenHostCodePoint(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The IPv4 number parser. Values past 2^32 saturate: they fail
// the range checks of the IPv4 parser all the same.
std::optional<std::uint64_t> parseIpv4Number(std::string_view input) {
  // An empty part fails, so "1..2" is no IPv4 address.
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  // A lone "0" stays decimal. "0x" with nothing after it leaves the input empty, and the loop then
  // returns zero.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    radix = 16;
    input.remove_prefix(2);
  } else if (input.size() >= 2 && input[0] == '0') {
    radix = 8;
    input.remove_prefix(1);
  }
  // 2^40 is above any part the IPv4 parser accepts, which are all below 2^32. Clamping at each
  // step keeps value * radix + digit well inside 64 bits, since 2^40 * 16 + 15 < 2^64.
  constexpr std::uint64_t kSaturated = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (const char c : input) {
    unsigned digit = 0;
    if (radix == 16 && isAsciiHexDigit(c)) {
      digit = hexDigitValue(c);
    } else if (isAsciiDigit(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    value = std::min(value * radix + digit, kSaturated);
  }
  return value;
}

// The "ends in a number" checker.
bool endsInANumber(std::string_view input) {
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number.
  if (input.ends_with('.')) input.remove_suffix(1);
  const auto dot = input.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? input : input.substr(dot + 1);
  // An all-decimal last label counts even when it is too large. Otherwise only a label the number
  // parser accepts counts, such as "0x1F". So "foo.09" counts, and parseIpv4 then refuses it
  // because 9 is no octal digit.
  if (!last.empty() && std::ranges::all_of(last, isAsciiDigit)) return true;
  return parseIpv4Number(last).has_value();
}

// The opaque-host parser.
std::expected<HostKind, ParseError> appendOpaqueHost(std::string_view input, std::string& out) {
  for (const char c : input) {
    if (isForbiddenHostCodePoint(static_cast<unsigned char>(c))) {
      return std::unexpected(ParseError::InvalidDomainCharacter);
    }
  }
  appendEncoded(out, input, kC0ControlSet);
  // An empty input is no failure: nothing is appended and the host is Empty.
  return input.empty() ? HostKind::Empty : HostKind::Opaque;
}

// The host parser's domain steps for a special scheme.
std::expected<HostKind, ParseError> appendDomain(std::string_view input, std::string& out) {
  std::string decoded;
  // Decoding happens only when a '%' is present. `decoded` must outlive `input`, which then views
  // it.
  if (input.find('%') != std::string_view::npos) {
    decoded = percentDecode(input);
    input = decoded;
  }
  const std::size_t start = out.size();
  // IDNA runs only when a byte of 0x80 or more is present; an ASCII domain such as "EXAMPLE.com"
  // just becomes "example.com".
  if (std::ranges::all_of(input, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    // An ASCII domain is lower-cased and otherwise kept as written.
    for (const char c : input) {
      out.push_back(text::asciiLower(c));
    }
  } else {
    const auto ascii = idna::toAscii(input);
    if (!ascii) return std::unexpected(ParseError::IdnaError);
    out += *ascii;
  }
  // The checks read the text already appended to `out`. On failure it stays there.
  const std::string_view domain = std::string_view(out).substr(start);
  // A host that is empty after decoding and mapping fails here, so a special scheme never gets an
  // empty domain.
  if (domain.empty()) return std::unexpected(ParseError::IdnaError);
  if (std::ranges::any_of(domain, [](char c) {
        return isForbiddenDomainCodePoint(static_cast<unsigned char>(c));
      })) {
    return std::unexpected(ParseError::InvalidDomainCharacter);
  }
  if (!endsInANumber(domain)) return HostKind::Domain;
  const auto address = parseIpv4(domain);
  if (!address) return std::unexpected(ParseError::InvalidIpv4Address);
  // This rewinds `out` to drop the domain text just written.
  out.resize(start);
  appendIpv4(out, *address);
  return HostKind::Ipv4;
}

}  // namespace

std::optional<std::uint32_t> parseIpv4(std::string_view input) {
  // Only one trailing dot is trimmed: "1.2.." leaves an empty last part, which fails. A lone "."
  // is kept and fails too.
  if (input.ends_with('.') && input.size() > 1) input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  for (;;) {
    const auto dot = input.find('.');
    // A fifth part fails before it is parsed.
    if (count == numbers.size()) return std::nullopt;
    const auto number = parseIpv4Number(input.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  // Every part but the last must fit in one byte.
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the 5 - count bytes left over. With one part it must be below 2^32, with
  // four parts below 256.
  if (last >= std::uint64_t{1} << (8 * (5 - count))) return std::nullopt;
  std::uint64_t address = last;
  // The earlier parts fill the top bytes in order. "1.2.3" gives (1 << 24) + (2 << 16) + 3, which
  // is 1.2.0.3.
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<std::array<std::uint16_t, 8>> parseIpv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  std::size_t pieceIndex = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  // Past the end this reads '\0', so lookahead never indexes out of range.
  const auto at = [&](std::size_t i) { return i < input.size() ? input[i] : '\0'; };
  // A leading colon must be the start of "::".
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++pieceIndex;
  }
  while (p < input.size()) {
    if (pieceIndex == 8) return std::nullopt;
    // A colon here is the second of "::"; a second "::" fails.
    if (input[p] == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++pieceIndex;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits are read. A fifth leaves p on a hex digit, which fails below as
    // neither ':' nor the end.
    while (length < 4 && p < input.size() && isAsciiHexDigit(input[p])) {
      value = value * 0x10 + hexDigitValue(input[p]);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      // An IPv4 address in the last two pieces.
      if (length == 0) return std::nullopt;
      // The digits just read were really the first decimal part, so p goes back over them. The two
      // pieces it fills need pieceIndex of at most 6.
      p -= length;
      if (pieceIndex > 6) return std::nullopt;
      std::size_t numbersSeen = 0;
      while (p < input.size()) {
        std::optional<unsigned> ipv4Piece;
        if (numbersSeen > 0) {
          if (input[p] != '.' || numbersSeen >= 4) return std::nullopt;
          ++p;
        }
        if (!isAsciiDigit(at(p))) return std::nullopt;
        while (isAsciiDigit(at(p))) {
          const auto number = static_cast<unsigned>(input[p] - '0');
          if (!ipv4Piece) {
            ipv4Piece = number;
          } else if (*ipv4Piece == 0) {
            return std::nullopt;
          } else {
            ipv4Piece = *ipv4Piece * 10 + number;
          }
          if (*ipv4Piece > 255) return std::nullopt;
          ++p;
        }
        // Two parts fill one piece: "1.2" gives 0x0102.
        address[pieceIndex] = static_cast<std::uint16_t>(address[pieceIndex] * 0x100 + *ipv4Piece);
        ++numbersSeen;
        if (numbersSeen == 2 || numbersSeen == 4) ++pieceIndex;
      }
      if (numbersSeen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A colon must be followed by more input, so a single trailing ':' fails.
      if (p >= input.size()) return std::nullopt;
    } else if (p < input.size()) {
      return std::nullopt;
    }
    address[pieceIndex++] = static_cast<std::uint16_t>(value);
  }
  // The pieces written after "::" move to the end. "1::2" goes from 1,0,2,... to 1,0,0,0,0,0,0,2.
  if (compress) {
    std::size_t swaps = pieceIndex - *compress;
    pieceIndex = 7;
    while (pieceIndex != 0 && swaps > 0) {
      std::swap(address[pieceIndex], address[*compress + swaps - 1]);
      --pieceIndex;
      --swaps;
    }
  } else if (pieceIndex != 8) {
    return std::nullopt;
  }
  return address;
}

void appendIpv4(std::string& out, std::uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    // Each byte is written in decimal, highest byte first.
    out += std::to_string((address >> shift) & 0xFF);
    if (shift > 0) out.push_back('.');
  }
}

void appendIpv6(std::string& out, const std::array<std::uint16_t, 8>& address) {
  // The first longest run of at least two zero pieces is compressed.
  std::size_t compressAt = address.size();
  // Starting at 1 means a lone zero piece is never compressed; the strict '>' keeps the first of
  // two equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    std::size_t run = 0;
    while (i + run < address.size() && address[i + run] == 0) ++run;
    if (run > longest) {
      longest = run;
      compressAt = i;
    }
    i += run > 0 ? run : 1;
  }
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i == compressAt) {
      // At index 0 the run needs "::". Elsewhere the ':' written after the previous piece gives
      // the first colon, so 1,0,0,0,0,0,0,2 prints as "1::2".
      out += i == 0 ? "::" : ":";
      i += longest - 1;
      continue;
    }
    const unsigned piece = address[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (piece >> shift) & 0xF;
      // Leading zero digits are dropped, but the last digit is always written, so a zero piece
      // prints as "0".
      if (digit != 0 || started || shift == 0) {
        out.push_back(text::lowerHexDigit(digit));
        started = true;
      }
    }
    if (i + 1 < address.size()) out.push_back(':');
  }
}

std::expected<HostKind, ParseError> appendHost(std::string_view input, bool special,
                                               std::string& out) {
  // Bracketed text is IPv6 whatever the scheme. The brackets are stripped for parsing and written
  // again around the compressed form.
  if (input.starts_with('[')) {
    if (!input.ends_with(']') || input.size() < 2) {
      return std::unexpected(ParseError::InvalidIpv6Address);
    }
    const auto address = parseIpv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(ParseError::InvalidIpv6Address);
    out.push_back('[');
    appendIpv6(out, *address);
    out.push_back(']');
    return HostKind::Ipv6;
  }
  // Without a special scheme there is no percent-decoding, IDNA or IPv4 parsing.
  if (!special) return appendOpaqueHost(input, out);
  return appendDomain(input, out);
}

}  // namespace vaelt::url
