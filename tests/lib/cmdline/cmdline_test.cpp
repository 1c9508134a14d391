/*
 * Checks splitWindowsArguments against a table of command-line texts and the argument lists each
 * must split into. The table covers blanks and tabs as separators, quoted runs, empty quoted
 * arguments, unterminated quotes, backslash runs before a double quote, and bytes that pass
 * through whole.
 */
#include "lib/cmdline/cmdline.hpp"

#include <gtest/gtest.h>

namespace vaelt::cmdline {
namespace {

TEST(SplitWindowsArguments, FollowsTheRunTimesRules) {
  struct Case {
    std::string_view text;
    std::vector<std::string> arguments;
  };
  // Quotes only decide whether a blank separates, so text next to a quoted run joins it: "a\"b
  // c\"d" becomes the single argument ab cd.
  const Case cases[] = {
      {"", {}},
      {" \t ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  a   b  ", {"a", "b"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"a b\"", {"a b"}},
      {"a\"b c\"d", {"ab cd"}},
      {"\"unterminated b", {"unterminated b"}},
      // Backslashes count only before a double quote.
      {R"(a\\b c\)", {R"(a\\b)", R"(c\)"}},
      {R"(a\"b)", {R"(a"b)"}},
      {R"("a\\")", {R"(a\)"}},
      {R"("C:\Program Files\\")", {R"(C:\Program Files\)"}},
      // The run time's own examples.
      {R"("a b c" d e)", {"a b c", "d", "e"}},
      {R"("ab\"c" "\\" d)", {R"(ab"c)", R"(\)", "d"}},
      {R"(a\\\b d"e f"g h)", {R"(a\\\b)", "de fg", "h"}},
      {R"(a\\\"b c d)", {R"(a\"b)", "c", "d"}},
      {R"(a\\\\"b c" d e)", {R"(a\\b c)", "d", "e"}},
      {R"(a"b"" c d)", {R"(ab" c d)"}},
      // Only blanks and tabs separate; UTF-8 passes whole.
      {"a\nb\rc", {"a\nb\rc"}},
      {"日本 \"語 x\"", {"日本", "語 x"}},
      {"\xff\xfe \"\x80\"", {"\xff\xfe", "\x80"}},
  };
  for (const auto& c : cases) {
    // The input text is streamed with the failure so the report names which row broke.
    EXPECT_EQ(splitWindowsArguments(c.text), c.arguments) << c.text;
  }
}

}  // namespace
}  // namespace vaelt::cmdline
