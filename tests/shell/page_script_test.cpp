/*
 * Checks jsonStringLiteral against fixed escapes and a JSON parser, checks that the embedded
 * link-interception script equals its source file and keeps its shape, and checks that
 * installableLinkInterceptionScript changes nothing but the single host placeholder, which it
 * fills with jsonStringLiteral of the host.
 */
#include "shell/page_script.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.hpp"

namespace vaelt::shell {
namespace {

using namespace std::string_view_literals;

// Splits on line feeds: n line feeds give n+1 pieces, so "a\nb" gives a and b, while "a\n" ends
// with an empty piece.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  lines.push_back(text.substr(start));
  return lines;
}

// Counts matches that do not overlap: the search resumes after each match, so aa in aaa counts
// once.
std::size_t countOccurrences(std::string_view text, std::string_view part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos;
       at = text.find(part, at + part.size())) {
    ++count;
  }
  return count;
}

struct LiteralCase {
  std::string_view text;
  std::string_view literal;
};

TEST(JsonStringLiteral, EscapesOnlyWhatJsonRequires) {
  const std::vector<LiteralCase> cases = {
      {"vaelt.example", R"("vaelt.example")"},
      {"", R"("")"},
      {"[::1]", R"("[::1]")"},
      {R"(a"b\c)", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {"\x01\x0b\x1f", R"("\u0001\u000b\u001f")"},
      {"a\0b"sv, R"("a\u0000b")"},
      // Space, DEL and the solidus need no escape; UTF-8 passes unchanged,
      // the JavaScript line separators included.
      {" \x7f/", "\" \x7f/\""},
      {"bücher.例え", "\"bücher.例え\""},
      {"\u2028\u2029", "\"\u2028\u2029\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonStringLiteral(c.text), c.literal) << "input: " << testing::PrintToString(c.text);
  }
}

TEST(JsonStringLiteral, EveryAsciiCharacterReadsBackUnchanged) {
  std::string all;
  // All 128 ASCII values, the zero byte included, in one string.
  for (int c = 0; c < 0x80; ++c) all += static_cast<char>(c);
  const auto parsed = json::parse(jsonStringLiteral(all));
  ASSERT_TRUE(parsed.has_value()) << parsed.error().text();
  ASSERT_TRUE(parsed->is_string());
  EXPECT_EQ(parsed->get<std::string>(), all);
}

TEST(LinkInterceptionScript, EmbeddedTextIsTheFileByteForByte) {
  // VAELT_SOURCE_DIR comes from the build; binary mode keeps the bytes as stored.
  std::ifstream file(VAELT_SOURCE_DIR "/src/shell/link_interception.js", std::ios::binary);
  ASSERT_TRUE(file) << "cannot read the script file";
  std::ostringstream onDisk;
  onDisk << file.rdbuf();
  EXPECT_EQ(linkInterceptionScript(), onDisk.str());
}

TEST(LinkInterceptionScript, OneCalledFunctionInPlainAsciiLinesWithTheHostPlaceholderOnce) {
  const std::string_view script = linkInterceptionScript();
  EXPECT_TRUE(std::ranges::all_of(script, [](char c) {
    return c == '\n' || (c >= ' ' && c <= '~');
  })) << "only printable ASCII and line feeds";
  // No final line feed, so splitLines yields no empty last piece.
  EXPECT_FALSE(script.ends_with('\n'));
  const auto lines = splitLines(script);
  EXPECT_EQ(lines.size(), 27U);
  // One function expression called at once, so nothing lands in the page's
  // global scope.
  EXPECT_EQ(lines.front(), "(() => {");
  EXPECT_EQ(lines.back(), "})();");
  for (const auto line : lines) {
    // An empty or all-space line gives npos, which is odd, so this check also rejects blank lines.
    const auto indent = line.find_first_not_of(' ');
    EXPECT_EQ(indent % 2, 0U) << "indented by two spaces a level: " << line;
  }
  EXPECT_EQ(countOccurrences(script, kBaseHostPlaceholder), 1U);
  // The placeholder appears once, and on exactly this line.
  EXPECT_EQ(std::ranges::count(lines, "  const baseHost = __BASE_HOST__;"sv), 1);
}

TEST(InstallableLinkInterceptionScript, WritesTheHostAsAStringInPlaceOfThePlaceholder) {
  const std::vector<LiteralCase> cases = {
      {"vaelt.example", R"(  const baseHost = "vaelt.example";)"},
      {"[::1]", R"(  const baseHost = "[::1]";)"},
      // A host never holds these, but were it to, it must stay inside the string.
      {"x\";alert(1);//", R"(  const baseHost = "x\";alert(1);//";)"},
  };
  const std::string_view source = linkInterceptionScript();
  for (const auto& c : cases) {
    const std::string installed = installableLinkInterceptionScript(c.text);
    EXPECT_EQ(installed.find(kBaseHostPlaceholder), std::string::npos);
    const auto lines = splitLines(installed);
    EXPECT_EQ(std::ranges::count(lines, c.literal), 1) << installed;
    // Nothing but the placeholder changes.
    std::string expected{source};
    // The expected text swaps the one placeholder for the escaped host, so any other difference
    // fails the comparison.
    expected.replace(source.find(kBaseHostPlaceholder), kBaseHostPlaceholder.size(),
                     jsonStringLiteral(c.text));
    EXPECT_EQ(installed, expected);
  }
}

}  // namespace
}  // namespace vaelt::shell
