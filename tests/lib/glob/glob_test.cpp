/*
 * Tests glob::Pattern. compile turns pattern text into tokens (literals, ?, *, ** and including or
 * excluding character sets of ranges) plus recursive and wildcard flags, or it reports a malformed
 * pattern with a character position and a message. matches then tests a whole label
 * case-sensitively, treating / and a leading dot as ordinary characters. Characters are Unicode
 * code points decoded from UTF-8, while label bytes that do not decode count as one character
 * each.
 */
#include "lib/glob/glob.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vaelt::glob {
namespace {

// The streamed message is evaluated only when the expectation fails, so error() is read only for a
// failed compile. The empty pattern is then returned so later checks still have a Pattern to run
// against.
Pattern compiled(std::string_view text) {
  auto pattern = Pattern::compile(text);
  EXPECT_TRUE(pattern.has_value()) << text << ": " << pattern.error().text();
  return pattern.value_or(*Pattern::compile(""));
}

// A pattern without wildcards keeps its source text, and both flags are false.
TEST(GlobCompile, PlainLabelIsOneLiteralPerCharacterWithoutFlags) {
  const Pattern main = compiled("main");
  EXPECT_EQ(main.source(), "main");
  EXPECT_EQ(main.tokens(),
            (std::vector<Token>{Literal{U'm'}, Literal{U'a'}, Literal{U'i'}, Literal{U'n'}}));
  EXPECT_FALSE(main.isRecursive());
  EXPECT_FALSE(main.hasWildcard());
}

// Tokens count Unicode characters, not bytes: é is two UTF-8 bytes but one Literal.
TEST(GlobCompile, TokensAreReadAsUnicodeCharacters) {
  const Pattern pattern = compiled("é?");  // two bytes, then one
  EXPECT_EQ(pattern.tokens(), (std::vector<Token>{Literal{U'é'}, AnyChar{}}));
}

// In these rows isRecursive follows the presence of **, and hasWildcard follows any token that is
// not a Literal.
TEST(GlobCompile, TokenKindsAndFlags) {
  struct Case {
    std::string_view text;
    std::vector<Token> tokens;
    bool recursive;
    bool wildcard;
  };
  // Sets hold inclusive code-point ranges, and a single member x is stored as the range {x, x}.
  const std::vector<Case> cases = {
      {"", {}, false, false},
      {"a*", {Literal{U'a'}, AnySequence{}}, false, true},
      {"**", {AnyRecursiveSequence{}}, true, true},
      {"*?**", {AnySequence{}, AnyChar{}, AnyRecursiveSequence{}}, true, true},
      {"[a-cx]", {AnyWithin{{{U'a', U'c'}, {U'x', U'x'}}}}, false, true},
      {"[!0-9]", {AnyExcept{{{U'0', U'9'}}}}, false, true},
      // A "]" right after the opening is a member; so is a "-" at either end.
      {"[]]", {AnyWithin{{{U']', U']'}}}}, false, true},
      {"[!]a]", {AnyExcept{{{U']', U']'}, {U'a', U'a'}}}}, false, true},
      {"[-a-]", {AnyWithin{{{U'-', U'-'}, {U'a', U'a'}, {U'-', U'-'}}}}, false, true},
      // "!" opens an excluding set only right after "[".
      {"[a!]", {AnyWithin{{{U'a', U'a'}, {U'!', U'!'}}}}, false, true},
      {"!]", {Literal{U'!'}, Literal{U']'}}, false, false},
  };
  for (const Case& c : cases) {
    const Pattern pattern = compiled(c.text);
    EXPECT_EQ(pattern.tokens(), c.tokens) << c.text;
    EXPECT_EQ(pattern.isRecursive(), c.recursive) << c.text;
    EXPECT_EQ(pattern.hasWildcard(), c.wildcard) << c.text;
  }
}

// Positions are in characters: in "ma[in" the unclosed set opens at character 2. "[]" and "[!]"
// are unclosed because their ] is read as a member.
TEST(GlobCompile, MalformedPatternsAreErrorsWithThePlace) {
  struct Case {
    std::string_view text;
    std::size_t position;
    std::string_view message;
  };
  const std::vector<Case> cases = {
      {"[", 0, "character set has no closing `]`"},
      {"ma[in", 2, "character set has no closing `]`"},
      {"[]", 0, "character set has no closing `]`"},
      {"[!]", 0, "character set has no closing `]`"},
      {"a[z-a]", 2, "range ends before it starts"},
      {"a***", 1, "wildcards are `*` or `**`, not a longer run"},
      {"ma\xffin", 2, "pattern is not UTF-8"},
      {"\xc0\xaf", 0, "pattern is not UTF-8"},       // overlong "/"
      {"é\xed\xa0\x80", 1, "pattern is not UTF-8"},  // a surrogate
      {"\xe2\x82", 0, "pattern is not UTF-8"},       // cut short
  };
  // In the surrogate row the position is 1 because the é before it is one character, though it is
  // two bytes.
  for (const Case& c : cases) {
    const auto pattern = Pattern::compile(c.text);
    ASSERT_FALSE(pattern.has_value()) << c.text;
    EXPECT_EQ(pattern.error().position, c.position) << c.text;
    EXPECT_EQ(pattern.error().message, c.message) << c.text;
  }
  // text() renders the message, then " at character ", then the position.
  EXPECT_EQ(Pattern::compile("[").error().text(),
            "character set has no closing `]` at character 0");
}

// Matching covers the whole label, so a pattern equal to a prefix, or one with extra characters
// around it, fails.
TEST(GlobMatch, WholeLabelCaseSensitive) {
  struct Case {
    std::string_view pattern;
    std::string_view label;
    bool matches;
  };
  // In "*aab*" against "aaab", the leading * must take exactly one a so that aab starts at the
  // second character. "[à-ÿ]" compares code points, so é falls in the range and plain e does not.
  const std::vector<Case> cases = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "MAIN", false},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"main", " main", false},
      {"", "", true},
      {"", "a", false},
      // "/" and a leading "." are ordinary characters.
      {"*", "a/b", true},
      {"*", ".hidden", true},
      {"?main", ".main", true},
      {"a?c", "a/c", true},
      {"[./]x", "/x", true},
      {"**", "", true},
      {"**", "x/y/z", true},
      {"a**z", "a/b/z", true},
      {"a*", "a", true},
      {"*a", "ba", true},
      {"*a", "ab", false},
      {"?", "", false},
      {"?", "ab", false},
      {"?", "é", true},  // one character of two bytes
      {"m*n", "main", true},
      {"m*n", "mainx", false},
      // The wildcard has to give back what it took: "a*b*c" against a text
      // with an early "b" and the needed one later.
      {"a*b*c", "abxbxc", true},
      {"a*b*c", "abxbx", false},
      {"*ab", "aab", true},
      {"*aab*", "aaab", true},
      {"win-[0-9]", "win-7", true},
      {"win-[0-9]", "win-x", false},
      {"win-[!0-9]", "win-x", true},
      {"win-[!0-9]", "win-7", false},
      {"[!a]", "", false},
      {"[]]", "]", true},
      {"[a-]", "-", true},
      {"[à-ÿ]", "é", true},
      {"[à-ÿ]", "e", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(compiled(c.pattern).matches(c.label), c.matches)
        << "pattern \"" << c.pattern << "\" label \"" << c.label << "\"";
  }
}

TEST(GlobMatch, BytesThatAreNotUtf8CountAsOneCharacterEach) {
  // Such a byte equals no literal and lies in no set, but the wildcards and
  // an excluding set take it, one character per byte.
  const std::string label = "ma\xffin";
  EXPECT_FALSE(compiled("main").matches(label));
  EXPECT_TRUE(compiled("ma?in").matches(label));
  EXPECT_TRUE(compiled("ma[!x]in").matches(label));
  EXPECT_FALSE(compiled("ma[\x01-\xf4\x8f\xbf\xbf]in").matches(label));
  EXPECT_TRUE(compiled("m*").matches(label));
  // Two ? need two characters, but the undecodable byte is only one, so the label is one character
  // short of the six the pattern needs.
  EXPECT_FALSE(compiled("ma??in").matches(label));
}

// Patterns compiled from identical text compare equal; a different wildcard length or a different
// letter case makes them unequal.
TEST(GlobPattern, EqualWhenCompiledFromTheSameText) {
  EXPECT_EQ(compiled("ma*n"), compiled("ma*n"));
  EXPECT_NE(compiled("ma*n"), compiled("ma**n"));
  EXPECT_NE(compiled("main"), compiled("mAin"));
}

}  // namespace
}  // namespace vaelt::glob
