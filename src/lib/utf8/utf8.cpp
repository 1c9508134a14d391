/*
 * Checks, decodes, repairs and encodes UTF-8. decodeOne is the single check every reader goes
 * through: expectedLength gives the length a lead byte promises, secondByteFits narrows the second
 * byte, and each later byte must be a continuation. decode stops at the first bad sequence; repair
 * copies good sequences as they are and puts one U+FFFD for each ill-formed stretch, whose size
 * illFormedLength gives. append goes the other way, from a code point to its bytes.
 */
#include "lib/utf8/utf8.hpp"

namespace vaelt::utf8 {
namespace {

unsigned char byteAt(std::string_view text, std::size_t at) {
  return static_cast<unsigned char>(text[at]);
}

// The Encoding Standard's bounds for the second byte of a sequence; they rule
// out overlong forms, surrogates and values above U+10FFFF.
bool secondByteFits(unsigned char lead, unsigned char second) {
  if (lead == 0xE0) return second >= 0xA0 && second <= 0xBF;
  if (lead == 0xED) return second >= 0x80 && second <= 0x9F;
  if (lead == 0xF0) return second >= 0x90 && second <= 0xBF;
  if (lead == 0xF4) return second >= 0x80 && second <= 0x8F;
  return second >= 0x80 && second <= 0xBF;
}

// C0, C1, F5 to FF and continuation bytes 80 to BF cannot start a sequence, so they give 0.
std::size_t expectedLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// How many bytes from `at` form the maximal prefix of a valid sequence (at
// least 1): the stretch that one U+FFFD replaces.
std::size_t illFormedLength(std::string_view text, std::size_t at) {
  const unsigned char lead = byteAt(text, at);
  const std::size_t want = expectedLength(lead);
  // Example: F0 8F gives 1, as 8F is below F0's lower bound 90, so 8F is looked at again on its
  // own.
  if (want == 0 || at + 1 >= text.size() || !secondByteFits(lead, byteAt(text, at + 1))) return 1;
  std::size_t length = 2;
  // The second byte already passed its bounds, so later bytes need only be continuations; the loop
  // stops at the promised length or the text's end.
  while (length < want && at + length < text.size() && (byteAt(text, at + length) & 0xC0) == 0x80) {
    ++length;
  }
  return length;
}

}  // namespace

std::optional<Decoded> decodeOne(std::string_view text, std::size_t at) {
  const unsigned char lead = byteAt(text, at);
  const std::size_t length = expectedLength(lead);
  if (length == 1) return Decoded{lead, 1};
  if (length == 0 || at + length > text.size()) return std::nullopt;
  if (!secondByteFits(lead, byteAt(text, at + 1))) return std::nullopt;
  // 0x7F >> length keeps the lead's payload bits: 0x1F, 0x0F or 0x07; E2 82 AC gives ((0x2 << 6 |
  // 0x02) << 6) | 0x2C = U+20AC.
  char32_t character = lead & (0x7Fu >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byteAt(text, at + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    character = (character << 6) | (next & 0x3Fu);
  }
  return Decoded{character, length};
}

std::optional<std::u32string> decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = decodeOne(text, at);
    if (!decoded) return std::nullopt;
    out.push_back(decoded->character);
    at += decoded->length;
  }
  return out;
}

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t at = 0; at < text.size();) {
    if (const auto decoded = decodeOne(text, at)) {
      out.append(text.substr(at, decoded->length));
      at += decoded->length;
    } else {
      // Example: E0 A0 41 gives one U+FFFD for E0 A0, then 41 is copied as it is.
      out.append("\xEF\xBF\xBD");
      at += illFormedLength(text, at);
    }
  }
  return out;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // Example: U+00E9 is below 0x800, so it becomes C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace vaelt::utf8
