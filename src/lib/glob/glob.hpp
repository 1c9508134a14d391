// Glob patterns matched against whole labels.
//
// A pattern is read as Unicode characters (UTF-8). Its tokens: a literal
// character, "?" (any one character), "*" (any run of characters), "**" (the
// same run, marked recursive), "[...]" (one character of a set) and "[!...]"
// (one character outside a set). A set lists characters and ranges "a-z"; a
// "]" right after the opening "[" or "[!" is a member, and so is a "-" at
// either end. Matching covers the whole text, distinguishes case, and gives
// "/" and a leading "." no special role: they are characters like any other.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vaelt::glob {

struct CharRange {
  char32_t first;
  char32_t last;
  friend bool operator==(const CharRange&, const CharRange&) = default;
};

struct Literal {
  char32_t character;
  friend bool operator==(const Literal&, const Literal&) = default;
};
struct AnyChar {
  friend bool operator==(const AnyChar&, const AnyChar&) = default;
};
struct AnySequence {
  friend bool operator==(const AnySequence&, const AnySequence&) = default;
};
struct AnyRecursiveSequence {
  friend bool operator==(const AnyRecursiveSequence&, const AnyRecursiveSequence&) = default;
};
struct AnyWithin {
  std::vector<CharRange> ranges;
  friend bool operator==(const AnyWithin&, const AnyWithin&) = default;
};
struct AnyExcept {
  std::vector<CharRange> ranges;
  friend bool operator==(const AnyExcept&, const AnyExcept&) = default;
};

using Token =
    std::variant<Literal, AnyChar, AnySequence, AnyRecursiveSequence, AnyWithin, AnyExcept>;

struct Error {
  std::size_t position = 0;  // index of the offending character in the pattern
  std::string message;

  // "{message} at character {position}".
  std::string text() const;

  friend bool operator==(const Error&, const Error&) = default;
};

class Pattern {
 public:
  // Fails on text that is not UTF-8, a set without its closing "]", a range
  // whose end comes before its start, and a run of three or more "*", which
  // is neither of the two wildcards.
  static std::expected<Pattern, Error> compile(std::string_view text);

  // True when the pattern covers the whole of `text`.
  bool matches(std::string_view text) const;

  const std::string& source() const { return source_; }
  const std::vector<Token>& tokens() const { return tokens_; }
  // A "**" token is present.
  bool isRecursive() const { return recursive_; }
  // A token other than a literal character is present.
  bool hasWildcard() const { return wildcard_; }

  friend bool operator==(const Pattern&, const Pattern&) = default;

 private:
  Pattern() = default;

  std::string source_;
  std::vector<Token> tokens_;
  bool recursive_ = false;
  bool wildcard_ = false;
};

}  // namespace vaelt::glob
