/*
 * Parses semantic versions with a string_view that each step advances past what it consumed: three
 * numbers joined by dots, then an optional '-' pre-release list and an optional '+' build list.
 * Leftover text is reported as a character after the last completed part. Errors carry a kind, the
 * Position they concern and, for unexpected characters, the decoded code point, and text()
 * composes the message from these. Ordering works on the stored texts rather than on converted
 * numbers: precedence compares the three numbers and then the pre-release lists, and operator<=>
 * falls back on the build lists, so only equal versions compare equal.
 */
#include "lib/semver/semver.hpp"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "lib/text/ascii.hpp"
#include "lib/text/quote.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::semver {
namespace {

using Kind = ParseError::Kind;
using text::isAsciiDigit;

std::string_view positionName(Position position) {
  switch (position) {
    case Position::Major:
      return "major version number";
    case Position::Minor:
      return "minor version number";
    case Position::Patch:
      return "patch version number";
    case Position::PreRelease:
      return "pre-release identifier";
    case Position::BuildMetadata:
      return "build metadata";
  }
  return "version";
}

// The character that starts `text` (not empty); a byte that does not start a
// valid UTF-8 sequence reads as U+FFFD.
char32_t firstChar(std::string_view text) {
  // Decoding the code point instead of taking a byte lets a message quote 'é' rather than a lone
  // lead byte.
  const auto decoded = utf8::decodeOne(text, 0);
  return decoded ? decoded->character : U'\uFFFD';
}

std::unexpected<ParseError> fail(Kind kind, Position position, char32_t character = 0) {
  return std::unexpected(ParseError{kind, position, character});
}

bool isIdentifierChar(char c) { return text::isAsciiAlphanumeric(c) || c == '-'; }

// A major, minor or patch number at the start of `text`; `text` is advanced
// past it.
std::expected<std::uint64_t, ParseError> number(std::string_view& text, Position position) {
  std::uint64_t value = 0;
  std::size_t length = 0;
  while (length < text.size() && isAsciiDigit(text[length])) {
    // The check runs on the digit after a zero, so "0" is accepted while "01" and "00" fail with
    // LeadingZero.
    if (length > 0 && value == 0) return fail(Kind::LeadingZero, position);
    const auto digit = static_cast<std::uint64_t>(text[length] - '0');
    // Refuses the digit when value * 10 + digit would exceed UINT64_MAX, tested without computing
    // it: 18446744073709551615 is accepted, and 18446744073709551616 fails with Overflow.
    if (value > (UINT64_MAX - digit) / 10) return fail(Kind::Overflow, position);
    value = value * 10 + digit;
    ++length;
  }
  // No digit at all: an empty rest is UnexpectedEnd, and anything else, e.g. the 'v' of "v1.0.0",
  // is UnexpectedChar.
  if (length == 0) {
    if (text.empty()) return fail(Kind::UnexpectedEnd, position);
    return fail(Kind::UnexpectedChar, position, firstChar(text));
  }
  text.remove_prefix(length);
  return value;
}

std::expected<void, ParseError> dot(std::string_view& text, Position after) {
  if (text.empty()) return fail(Kind::UnexpectedEnd, after);
  // Reported against the part just completed: "1.2" fails with an unexpected end while parsing the
  // minor number, and "1 .2" fails on the blank after the major number.
  if (text[0] != '.') return fail(Kind::UnexpectedCharAfter, after, firstChar(text));
  text.remove_prefix(1);
  return {};
}

// A non-empty dot-separated list of identifiers at the start of `text`; it
// ends at the first character that cannot belong to an identifier.
std::expected<std::string, ParseError> identifiers(std::string_view& text, Position position) {
  std::size_t end = 0;
  while (true) {
    const std::size_t start = end;
    bool allDigits = true;
    while (end < text.size() && isIdentifierChar(text[end])) {
      allDigits = allDigits && isAsciiDigit(text[end]);
      ++end;
    }
    // Catches an empty list, ".." and a trailing dot: in "1.0.0-a." the pass after the dot reads
    // nothing.
    if (end == start) return fail(Kind::EmptySegment, position);
    // Only numeric pre-release identifiers refuse a leading zero: "1.0.0-01" fails, while
    // "1.0.0-0a" and the build part of "1.0.0+001" are accepted.
    if (position == Position::PreRelease && allDigits && end - start > 1 && text[start] == '0') {
      return fail(Kind::LeadingZero, position);
    }
    // The list stops at the first byte that is neither an identifier character nor a dot, so a '+'
    // ends the pre-release part and leaves the build part to the caller.
    if (end == text.size() || text[end] != '.') break;
    ++end;
  }
  // Kept as written, dots included, so text() gives the input back.
  std::string list(text.substr(0, end));
  text.remove_prefix(end);
  return list;
}

bool allDigits(std::string_view identifier) {
  return !identifier.empty() && std::ranges::all_of(identifier, isAsciiDigit);
}

std::vector<std::string_view> split(std::string_view list) {
  std::vector<std::string_view> parts;
  // An empty list has no parts, so an absent pre-release part yields no identifiers rather than
  // one empty one.
  if (list.empty()) return parts;
  std::size_t start = 0;
  while (true) {
    const auto at = list.find('.', start);
    // npos as the length takes the rest of the list for the last part.
    parts.push_back(list.substr(start, at == std::string_view::npos ? at : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Two digit strings by numeric value, however long they are.
std::strong_ordering compareNumeric(std::string_view a, std::string_view b) {
  // With no leading zeros, a longer digit string is the larger number, so "9" < "10"; equal
  // lengths compare digit by digit, with no limit on size.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Byte order, so upper-case letters sort before lower-case: "Beta" < "alpha".
std::strong_ordering compareText(std::string_view a, std::string_view b) {
  return a.compare(b) <=> 0;
}

// Identifier lists compared left to right; a list that is the beginning of a
// longer one ranks lower. `numeric` orders two all-digit identifiers.
template <typename Numeric>
std::strong_ordering compareLists(std::string_view a, std::string_view b, Numeric numeric) {
  const auto left = split(a);
  const auto right = split(b);
  for (std::size_t i = 0; i < left.size() && i < right.size(); ++i) {
    const bool leftDigits = allDigits(left[i]);
    const bool rightDigits = allDigits(right[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (leftDigits && rightDigits) {
      order = numeric(left[i], right[i]);
    } else if (leftDigits != rightDigits) {
      // A numeric identifier ranks below an alphanumeric one: "1.0.0-alpha.1" <
      // "1.0.0-alpha.beta".
      order = leftDigits ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = compareText(left[i], right[i]);
    }
    if (order != 0) return order;
  }
  // When all shared identifiers are equal, the shorter list is lower, so "alpha" < "alpha.1".
  return left.size() <=> right.size();
}

std::strong_ordering comparePreRelease(std::string_view a, std::string_view b) {
  // A version without a pre-release part ranks above one with it.
  if (a.empty() && b.empty()) return std::strong_ordering::equal;
  if (a.empty()) return std::strong_ordering::greater;
  if (b.empty()) return std::strong_ordering::less;
  return compareLists(a, b, compareNumeric);
}

std::strong_ordering compareBuild(std::string_view a, std::string_view b) {
  return compareLists(a, b, [](std::string_view x, std::string_view y) {
    const auto strip = [](std::string_view s) {
      // Strips leading zeros; an all-zero identifier such as "000" becomes empty, because
      // find_first_not_of gives npos and min clamps it to the size.
      return s.substr(std::min(s.find_first_not_of('0'), s.size()));
    };
    // Build identifiers may carry leading zeros, so they compare by value after stripping; "0" and
    // "00" then tie on value and are split by length, which keeps the order consistent with ==.
    if (const auto order = compareNumeric(strip(x), strip(y)); order != 0) return order;
    // Same value: the one written with more leading zeros ranks higher.
    return x.size() <=> y.size();
  });
}

}  // namespace

std::string ParseError::text() const {
  const std::string where(positionName(position));
  switch (kind) {
    case Kind::Empty:
      return "empty string, expected a semver version";
    case Kind::UnexpectedEnd:
      return "unexpected end of input while parsing " + where;
    case Kind::UnexpectedChar:
      return "unexpected character " + text::quotedCharacter(character) + " while parsing " + where;
    case Kind::UnexpectedCharAfter:
      return "unexpected character " + text::quotedCharacter(character) + " after " + where;
    case Kind::LeadingZero:
      return "invalid leading zero in " + where;
    case Kind::Overflow:
      return "value of " + where + " exceeds the largest unsigned 64-bit number";
    case Kind::EmptySegment:
      return "empty identifier segment in " + where;
  }
  // Reached only when kind holds none of the enumerators.
  return "invalid semver version";
}

std::expected<Version, ParseError> Version::parse(std::string_view text) {
  // An empty text gets its own kind rather than an unexpected end at the major number.
  if (text.empty()) return fail(Kind::Empty, Position::Major);
  Version version;
  std::string_view rest = text;

  auto major = number(rest, Position::Major);
  if (!major) return std::unexpected(major.error());
  if (auto ok = dot(rest, Position::Major); !ok) return std::unexpected(ok.error());
  auto minor = number(rest, Position::Minor);
  if (!minor) return std::unexpected(minor.error());
  if (auto ok = dot(rest, Position::Minor); !ok) return std::unexpected(ok.error());
  auto patch = number(rest, Position::Patch);
  if (!patch) return std::unexpected(patch.error());
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;

  // Tracks the last part read so that leftover text is reported after it: "1.0.0-rc 1" fails on
  // the blank after the pre-release identifier.
  Position last = Position::Patch;
  if (rest.starts_with('-')) {
    rest.remove_prefix(1);
    last = Position::PreRelease;
    auto pre = identifiers(rest, last);
    if (!pre) return std::unexpected(pre.error());
    version.preRelease = std::move(*pre);
  }
  if (rest.starts_with('+')) {
    rest.remove_prefix(1);
    last = Position::BuildMetadata;
    auto build = identifiers(rest, last);
    if (!build) return std::unexpected(build.error());
    version.buildMetadata = std::move(*build);
  }
  if (!rest.empty()) return fail(Kind::UnexpectedCharAfter, last, firstChar(rest));
  return version;
}

std::string Version::text() const {
  std::string out =
      std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  // An empty part is left out together with its separator, so text() of a parsed version gives
  // back the parsed string.
  if (!preRelease.empty()) out += "-" + preRelease;
  if (!buildMetadata.empty()) out += "+" + buildMetadata;
  return out;
}

std::strong_ordering precedence(const Version& a, const Version& b) {
  if (const auto order = a.major <=> b.major; order != 0) return order;
  if (const auto order = a.minor <=> b.minor; order != 0) return order;
  if (const auto order = a.patch <=> b.patch; order != 0) return order;
  // Build metadata plays no part here: 1.0.0+a and 1.0.0+b have equal precedence.
  return comparePreRelease(a.preRelease, b.preRelease);
}

std::strong_ordering operator<=>(const Version& a, const Version& b) {
  if (const auto order = precedence(a, b); order != 0) return order;
  return compareBuild(a.buildMetadata, b.buildMetadata);
}

}  // namespace vaelt::semver
