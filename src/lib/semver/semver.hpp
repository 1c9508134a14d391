// Semantic versions (Semantic Versioning 2.0.0): parsing with positioned
// error texts, the canonical text form, and ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace vaelt::semver {

// The part of a version text that a parse error is about.
enum class Position { Major, Minor, Patch, PreRelease, BuildMetadata };

struct ParseError {
  enum class Kind {
    Empty,                // the text is empty
    UnexpectedEnd,        // the text stops inside `position`
    UnexpectedChar,       // `character` where `position` should begin
    UnexpectedCharAfter,  // `character` right after a complete `position`
    LeadingZero,          // a number (or numeric pre-release identifier) starts with 0
    Overflow,             // a number above 2^64 - 1
    EmptySegment,         // an empty identifier in a dot-separated list
  };

  Kind kind = Kind::Empty;
  Position position = Position::Major;
  char32_t character = 0;  // for the two UnexpectedChar kinds

  // The parser's text, e.g. "unexpected character 'v' while parsing major
  // version number".
  std::string text() const;

  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// A version: major.minor.patch, an optional pre-release part and optional
// build metadata, each kept as its dot-separated text ("" when there is none).
struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string preRelease;
  std::string buildMetadata;

  // The whole text must be a version: no leading "v", no surrounding blanks.
  static std::expected<Version, ParseError> parse(std::string_view text);

  // major.minor.patch, then "-" and the pre-release part, then "+" and the
  // build metadata, each only when present.
  std::string text() const;

  // Equal only when every part is equal, build metadata included.
  friend bool operator==(const Version&, const Version&) = default;
  // Precedence first; build metadata breaks the remaining tie, so
  // 0.2.3-rc.1 < 0.2.3 < 0.2.3+1 and the order is total.
  friend std::strong_ordering operator<=>(const Version& a, const Version& b);
};

// Semantic Versioning 2.0.0 precedence alone: build metadata is ignored.
std::strong_ordering precedence(const Version& a, const Version& b);

}  // namespace vaelt::semver
