#include "lib/text/quote.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string_view>

namespace vaelt::text {
namespace {

struct StyleCase {
  char mark;
  Escapes escapes;
  std::string_view expected;
};

// One text with a quotation mark of each kind, a backslash, named and
// unnamed control bytes, DEL and a UTF-8 sequence, in every style.
TEST(Quoted, WritesEachStyle) {
  constexpr std::string_view kText = "a\"b'c`d\\e\n\r\t\b\f\x01\x1f\x7f\xC3\xA9";
  static constexpr std::array<StyleCase, 7> kCases{{
      {'"', Escapes::None, "\"a\"b'c`d\\e\n\r\t\b\f\x01\x1f\x7f\xC3\xA9\""},
      {'`', Escapes::None, "`a\"b'c`d\\e\n\r\t\b\f\x01\x1f\x7f\xC3\xA9`"},
      {'"', Escapes::Marks, "\"a\\\"b'c`d\\\\e\n\r\t\b\f\x01\x1f\x7f\xC3\xA9\""},
      {'`', Escapes::Marks, "`a\"b'c\\`d\\\\e\n\r\t\b\f\x01\x1f\x7f\xC3\xA9`"},
      {'"', Escapes::HexControls,
       R"("a\"b'c`d\\e\x0a\x0d\x09\x08\x0c\x01\x1f\x7f)"
       "\xC3\xA9\""},
      {'"', Escapes::OneLine,
       R"("a\"b'c`d\\e\n\r\t\u{8}\u{c}\u{1}\u{1f}\u{7f})"
       "\xC3\xA9\""},
      {'"', Escapes::Json,
       R"("a\"b'c`d\\e\n\r\t\b\f\u0001\u001f)"
       "\x7f\xC3\xA9\""},
  }};
  for (const StyleCase& c : kCases) {
    EXPECT_EQ(quoted(kText, c.mark, c.escapes), c.expected)
        << "mark " << c.mark << ", style " << static_cast<int>(c.escapes);
    std::string appended = "x";
    appendQuoted(appended, kText, c.mark, c.escapes);
    EXPECT_EQ(appended, "x" + std::string(c.expected));
  }
  EXPECT_EQ(quoted(""), "\"\"");
}

TEST(QuotedCharacter, ShowsWhatWouldNotShowItself) {
  static constexpr std::array<std::pair<char32_t, std::string_view>, 14> kCases{{
      {U'a', "'a'"},
      {U'"', "'\"'"},
      {U'\'', R"('\'')"},
      {U'\\', R"('\\')"},
      {U'\0', R"('\0')"},
      {U'\n', R"('\n')"},
      {U'\x01', R"('\u{1}')"},
      {U'\x7f', R"('\u{7f}')"},
      {U'\x85', R"('\u{85}')"},
      {U'\u0301', R"('\u{301}')"},
      {U'\u2028', R"('\u{2028}')"},
      {U'\u00e9', "'\xC3\xA9'"},
      {U'\u3042', "'\xE3\x81\x82'"},
      {U'\U0001F600', "'\xF0\x9F\x98\x80'"},
  }};
  for (const auto& [character, expected] : kCases) {
    EXPECT_EQ(quotedCharacter(character), expected) << static_cast<unsigned>(character);
  }
}

}  // namespace
}  // namespace vaelt::text
