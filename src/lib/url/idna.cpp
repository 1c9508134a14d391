#include "lib/url/idna.hpp"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/text/ascii.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::url::idna {
namespace {

// --- Punycode parameters (RFC 3492, section 5) ---
constexpr std::uint32_t kBase = 36;
constexpr std::uint32_t kTMin = 1;
constexpr std::uint32_t kTMax = 26;
constexpr std::uint32_t kSkew = 38;
constexpr std::uint32_t kDamp = 700;
constexpr std::uint32_t kInitialBias = 72;
constexpr std::uint32_t kInitialN = 128;
constexpr std::uint32_t kMaxInt = std::numeric_limits<std::uint32_t>::max();

std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

std::optional<std::uint32_t> digitValue(char c) {
  if (text::isAsciiDigit(c)) return static_cast<std::uint32_t>(c - '0') + 26;
  if (text::isAsciiAlpha(c)) return static_cast<std::uint32_t>(text::asciiLower(c) - 'a');
  return std::nullopt;
}

char digitChar(std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// --- Unicode properties, from the system's ICU data ---

struct Normalizers {
  const UNormalizer2* nfc = nullptr;
  const UNormalizer2* nfkcCasefold = nullptr;
};

const Normalizers& normalizers() {
  static const Normalizers instances = [] {
    Normalizers n;
    UErrorCode status = U_ZERO_ERROR;
    n.nfc = unorm2_getNFCInstance(&status);
    status = U_ZERO_ERROR;
    n.nfkcCasefold = unorm2_getNFKCCasefoldInstance(&status);
    return n;
  }();
  return instances;
}

std::u16string toUtf16(std::u32string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (const char32_t cp : text) {
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(cp)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(cp)));
    }
  }
  return out;
}

std::u32string toUtf32(std::u16string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t cp = text[i];
    if (U16_IS_LEAD(cp) && i + 1 < text.size() && U16_IS_TRAIL(text[i + 1])) {
      cp = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(cp, text[i + 1]));
      ++i;
    }
    out.push_back(cp);
  }
  return out;
}

// Applies `normalizer` to `text`; empty when ICU reports a failure.
std::optional<std::u32string> normalize(const UNormalizer2* normalizer, std::u32string_view text) {
  const std::u16string source = toUtf16(text);
  std::u16string result(source.size() * 3 + 8, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  auto length = unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()),
                                 result.data(), static_cast<int32_t>(result.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    result.assign(static_cast<std::size_t>(length), u'\0');
    status = U_ZERO_ERROR;
    length = unorm2_normalize(normalizer, source.data(), static_cast<int32_t>(source.size()),
                              result.data(), length, &status);
  }
  if (U_FAILURE(status)) return std::nullopt;
  result.resize(static_cast<std::size_t>(length));
  return toUtf32(result);
}

bool isNfc(std::u32string_view text) {
  const std::u16string source = toUtf16(text);
  UErrorCode status = U_ZERO_ERROR;
  const UBool normalized = unorm2_isNormalized(normalizers().nfc, source.data(),
                                               static_cast<int32_t>(source.size()), &status);
  return U_SUCCESS(status) && normalized != 0;
}

// The code points that the mapping table treats as valid where they stand
// (UTS #46 section 5: not changed by NFKC_Casefold, no control, format,
// unassigned, private-use, surrogate or separator, no ideographic
// description character, neither U+FFFC nor U+FFFD). Every ASCII code point is
// valid because UseSTD3ASCIIRules is false; the URL host parser refuses the
// ones a host may not hold.
bool isBaseValid(char32_t cp) {
  if (cp < 0x80) return true;
  if (cp == 0xFFFC || cp == 0xFFFD) return false;
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_UNASSIGNED:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
    case U_SPACE_SEPARATOR:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return false;
    default:
      break;
  }
  return ublock_getCode(static_cast<UChar32>(cp)) != UBLOCK_IDEOGRAPHIC_DESCRIPTION_CHARACTERS;
}

// Nontransitional processing keeps the four deviation characters as they are.
bool isDeviation(char32_t cp) {
  return cp == 0x00DF || cp == 0x03C2 || cp == 0x200C || cp == 0x200D;
}

// Appends the mapping of `cp` (UTS #46 section 5) to `out`; false when the code
// point is disallowed.
bool appendMapped(char32_t cp, std::u32string& out) {
  if (cp < 0x80) {
    out.push_back(cp >= 'A' && cp <= 'Z' ? cp + 0x20 : cp);
    return true;
  }
  if (isDeviation(cp)) {
    out.push_back(cp);
    return true;
  }
  // Capital sharp s maps to the small one, not to "ss" as case folding would.
  if (cp == 0x1E9E) {
    out.push_back(0x00DF);
    return true;
  }
  // Ideographic full stops separate labels like '.'.
  if (cp == 0x3002 || cp == 0xFF0E || cp == 0xFF61) {
    out.push_back('.');
    return true;
  }
  const auto ucp = static_cast<UChar32>(cp);
  if (u_charType(ucp) == U_UNASSIGNED || u_charType(ucp) == U_SURROGATE) return false;
  // Bidi controls and tag characters would otherwise fold away silently and
  // hide how a name reads; they are disallowed.
  if (u_hasBinaryProperty(ucp, UCHAR_BIDI_CONTROL) != 0 || (cp >= 0xE0000 && cp <= 0xE007F)) {
    return false;
  }
  if (u_hasBinaryProperty(ucp, UCHAR_CHANGES_WHEN_NFKC_CASEFOLDED) == 0) {
    if (!isBaseValid(cp)) return false;
    out.push_back(cp);
    return true;
  }
  const auto folded = normalize(normalizers().nfkcCasefold, std::u32string_view(&cp, 1));
  if (!folded) return false;
  // A mapping may not introduce a label separator ("․" is no dot).
  for (const char32_t c : *folded) {
    if (c == '.' || (!isBaseValid(c) && !isDeviation(c))) return false;
  }
  out += *folded;  // empty for an ignored code point
  return true;
}

// Whether `cp` may stand in a label as it is (valid or deviation).
bool isValidAsIs(char32_t cp) {
  std::u32string mapped;
  return appendMapped(cp, mapped) && mapped.size() == 1 && mapped[0] == cp;
}

bool isMark(char32_t cp) {
  switch (u_charType(static_cast<UChar32>(cp))) {
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
      return true;
    default:
      return false;
  }
}

constexpr std::uint8_t kVirama = 9;

bool isVirama(char32_t cp) { return u_getCombiningClass(static_cast<UChar32>(cp)) == kVirama; }

int32_t joiningType(char32_t cp) {
  return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_JOINING_TYPE);
}

// RFC 5892 appendix A.1 and A.2: a zero-width joiner only after a virama; a
// zero-width non-joiner after a virama or between joining letters.
bool joinersAllowed(std::u32string_view label) {
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] != 0x200C && label[i] != 0x200D) continue;
    if (i > 0 && isVirama(label[i - 1])) continue;
    if (label[i] == 0x200D) return false;
    std::size_t before = i;
    while (before > 0 && joiningType(label[before - 1]) == U_JT_TRANSPARENT) --before;
    if (before == 0) return false;
    const auto left = joiningType(label[before - 1]);
    if (left != U_JT_LEFT_JOINING && left != U_JT_DUAL_JOINING) return false;
    std::size_t after = i + 1;
    while (after < label.size() && joiningType(label[after]) == U_JT_TRANSPARENT) ++after;
    if (after == label.size()) return false;
    const auto right = joiningType(label[after]);
    if (right != U_JT_RIGHT_JOINING && right != U_JT_DUAL_JOINING) return false;
  }
  return true;
}

UCharDirection direction(char32_t cp) { return u_charDirection(static_cast<UChar32>(cp)); }

bool isRtl(UCharDirection d) {
  return d == U_RIGHT_TO_LEFT || d == U_RIGHT_TO_LEFT_ARABIC || d == U_ARABIC_NUMBER;
}

constexpr std::uint32_t bit(UCharDirection d) { return std::uint32_t{1} << d; }

// The bidi classes each kind of label may hold (RFC 5893 section 2, rules 2
// and 5).
constexpr std::uint32_t kNeutralOrNumeric =
    bit(U_EUROPEAN_NUMBER) | bit(U_EUROPEAN_NUMBER_SEPARATOR) | bit(U_COMMON_NUMBER_SEPARATOR) |
    bit(U_EUROPEAN_NUMBER_TERMINATOR) | bit(U_OTHER_NEUTRAL) | bit(U_BOUNDARY_NEUTRAL) |
    bit(U_DIR_NON_SPACING_MARK);
constexpr std::uint32_t kLeftToRightLabel = kNeutralOrNumeric | bit(U_LEFT_TO_RIGHT);
constexpr std::uint32_t kRightToLeftLabel =
    kNeutralOrNumeric | bit(U_RIGHT_TO_LEFT) | bit(U_RIGHT_TO_LEFT_ARABIC) | bit(U_ARABIC_NUMBER);

// RFC 5893 section 2, for a label of a domain that holds right-to-left text.
bool satisfiesBidiRule(std::u32string_view label) {
  if (label.empty()) return true;
  const auto first = direction(label[0]);
  if (first != U_LEFT_TO_RIGHT && first != U_RIGHT_TO_LEFT && first != U_RIGHT_TO_LEFT_ARABIC) {
    return false;
  }
  const bool leftToRight = first == U_LEFT_TO_RIGHT;
  std::uint32_t seen = 0;
  for (const char32_t cp : label) seen |= bit(direction(cp));
  if ((seen & ~(leftToRight ? kLeftToRightLabel : kRightToLeftLabel)) != 0) return false;
  // The last character that is not a mark decides how the label ends.
  std::size_t last = label.size();
  while (last > 1 && direction(label[last - 1]) == U_DIR_NON_SPACING_MARK) --last;
  const std::uint32_t end = bit(direction(label[last - 1]));
  if (leftToRight) return (end & (bit(U_LEFT_TO_RIGHT) | bit(U_EUROPEAN_NUMBER))) != 0;
  // Right to left: not both kinds of digit.
  if ((seen & bit(U_EUROPEAN_NUMBER)) != 0 && (seen & bit(U_ARABIC_NUMBER)) != 0) return false;
  return (end & (bit(U_RIGHT_TO_LEFT) | bit(U_RIGHT_TO_LEFT_ARABIC) | bit(U_EUROPEAN_NUMBER) |
                 bit(U_ARABIC_NUMBER))) != 0;
}

bool startsWithAce(std::u32string_view label) {
  return label.size() >= 4 && label[0] == 'x' && label[1] == 'n' && label[2] == '-' &&
         label[3] == '-';
}

bool isAscii(std::u32string_view label) {
  return std::ranges::all_of(label, [](char32_t cp) { return cp < 0x80; });
}

// UTS #46 section 4.1, for nontransitional processing with CheckHyphens false.
bool meetsValidityCriteria(std::u32string_view label) {
  if (label.empty()) return true;
  if (startsWithAce(label) || isMark(label[0])) return false;
  if (!std::ranges::all_of(label, [](char32_t cp) { return cp != '.' && isValidAsIs(cp); })) {
    return false;
  }
  return isNfc(label) && joinersAllowed(label);
}

}  // namespace

std::optional<std::u32string> punycodeDecode(std::string_view input) {
  std::u32string output;
  const auto delimiter = input.rfind('-');
  std::size_t in = 0;
  if (delimiter != std::string_view::npos && delimiter > 0) {
    for (std::size_t i = 0; i < delimiter; ++i) {
      const auto c = static_cast<unsigned char>(input[i]);
      if (c >= 0x80) return std::nullopt;
      output.push_back(c);
    }
    in = delimiter + 1;
  }
  std::uint32_t n = kInitialN;
  std::uint32_t bias = kInitialBias;
  std::uint32_t i = 0;
  while (in < input.size()) {
    const std::uint32_t oldI = i;
    std::uint32_t w = 1;
    for (std::uint32_t k = kBase;; k += kBase) {
      if (in >= input.size()) return std::nullopt;
      const auto digit = digitValue(input[in++]);
      if (!digit) return std::nullopt;
      if (*digit > (kMaxInt - i) / w) return std::nullopt;
      i += *digit * w;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (w > kMaxInt / (kBase - t)) return std::nullopt;
      w *= kBase - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - oldI, length, oldI == 0);
    if (i / length > kMaxInt - n) return std::nullopt;
    n += i / length;
    i %= length;
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

std::optional<std::string> punycodeEncode(std::u32string_view input) {
  std::string output;
  for (const char32_t cp : input) {
    if (cp < 0x80) output.push_back(static_cast<char>(cp));
  }
  const auto basic = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic;
  if (basic > 0) output.push_back('-');
  std::uint32_t n = kInitialN;
  std::uint32_t delta = 0;
  std::uint32_t bias = kInitialBias;
  while (handled < input.size()) {
    std::uint32_t m = kMaxInt;
    for (const char32_t cp : input) {
      if (cp >= n && cp < m) m = cp;
    }
    if (m - n > (kMaxInt - delta) / (handled + 1)) return std::nullopt;
    delta += (m - n) * (handled + 1);
    n = m;
    for (const char32_t cp : input) {
      if (cp < n && ++delta == 0) return std::nullopt;
      if (cp != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(digitChar(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      output.push_back(digitChar(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

std::optional<std::string> toAscii(std::string_view domain) {
  const auto decoded = utf8::decode(domain);
  if (!decoded) return std::nullopt;

  // Processing steps 1 and 2: map, then normalise.
  std::u32string mapped;
  mapped.reserve(decoded->size());
  for (const char32_t cp : *decoded) {
    if (!appendMapped(cp, mapped)) return std::nullopt;
  }
  auto normalized = normalize(normalizers().nfc, mapped);
  if (!normalized) return std::nullopt;

  // Steps 3 and 4: break into labels, decode Punycode labels, validate.
  std::vector<std::u32string> labels;
  std::size_t start = 0;
  for (;;) {
    const auto dot = normalized->find(U'.', start);
    labels.push_back(normalized->substr(start, dot - start));
    if (dot == std::u32string::npos) break;
    start = dot + 1;
  }
  bool bidiDomain = false;
  for (auto& label : labels) {
    if (startsWithAce(label)) {
      if (!isAscii(label)) return std::nullopt;
      std::string ace(label.size() - 4, '\0');
      std::ranges::transform(label.substr(4), ace.begin(),
                             [](char32_t cp) { return static_cast<char>(cp); });
      auto unicode = punycodeDecode(ace);
      if (!unicode || unicode->empty() || isAscii(*unicode)) return std::nullopt;
      label = std::move(*unicode);
    }
    if (!meetsValidityCriteria(label)) return std::nullopt;
    bidiDomain =
        bidiDomain || std::ranges::any_of(label, [](char32_t cp) { return isRtl(direction(cp)); });
  }
  if (bidiDomain && !std::ranges::all_of(labels, satisfiesBidiRule)) return std::nullopt;

  // ToASCII: every label that is not ASCII becomes "xn--" and its Punycode.
  std::string result;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) result.push_back('.');
    if (isAscii(labels[i])) {
      for (const char32_t cp : labels[i]) result.push_back(static_cast<char>(cp));
      continue;
    }
    const auto encoded = punycodeEncode(labels[i]);
    if (!encoded) return std::nullopt;
    result += "xn--";
    result += *encoded;
  }
  return result;
}

}  // namespace vaelt::url::idna
