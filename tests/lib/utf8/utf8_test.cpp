/*
 * Checks the UTF-8 helpers against fixed byte strings. decodeOne must accept only well-formed
 * sequences, giving the character and its byte length. append must turn that character back into
 * the same bytes. repair must put one U+FFFD in place of each maximal ill-formed run, and decode
 * must fail exactly when repair changes the input.
 */
#include "lib/utf8/utf8.hpp"

#include <gtest/gtest.h>

namespace vaelt::utf8 {
namespace {

TEST(Utf8, DecodesOnlyWellFormedSequences) {
  struct Case {
    std::string_view bytes;
    std::optional<char32_t> character;
    std::size_t length;
  };
  const Case cases[] = {
      {"A", U'A', 1},
      {"\xC3\xA9", U'\u00E9', 2},
      {"\xE3\x81\x82", U'\u3042', 3},
      {"\xF0\x9F\x98\x80", U'\U0001F600', 4},
      {"\xF4\x8F\xBF\xBF", U'\U0010FFFF', 4},
      {"\xC0\xAF", std::nullopt, 0},          // overlong "/"
      {"\xE0\x80\xAF", std::nullopt, 0},      // overlong "/"
      {"\xED\xA0\x80", std::nullopt, 0},      // surrogate
      {"\xF4\x90\x80\x80", std::nullopt, 0},  // above U+10FFFF
      {"\xE3\x81", std::nullopt, 0},          // cut short
      {"\x80", std::nullopt, 0},              // lone continuation byte
      {"\xFF", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto decoded = decodeOne(c.bytes, 0);
    // ASSERT rather than EXPECT, so a case whose presence differs stops here before *c.character
    // is read on an empty optional.
    ASSERT_EQ(decoded.has_value(), c.character.has_value()) << testing::PrintToString(c.bytes);
    if (decoded) {
      EXPECT_EQ(decoded->character, *c.character);
      EXPECT_EQ(decoded->length, c.length);
      std::string encoded;
      // Round trip: every accepted case is the shortest encoding of its character, so re-encoding
      // must give back exactly the input bytes.
      append(encoded, decoded->character);
      EXPECT_EQ(encoded, c.bytes);
    }
  }
}

TEST(Utf8, RepairReplacesEachMaximalIllFormedRunOnce) {
  struct Case {
    std::string_view bytes;
    std::string_view repaired;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"a\xE3\x81z", "a\uFFFDz"},    // one U+FFFD for a cut-short sequence
      {"\xC0\xAF", "\uFFFD\uFFFD"},  // no valid prefix: one per byte
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
      {"\xF0\x9F\x98", "\uFFFD"},
      {"\xE3\x81\xE3\x81\x82", "\uFFFD\u3042"},
  };
  // Worked case: in "\xE3\x81\xE3\x81\x82", the first two bytes start a three-byte sequence that a
  // new lead byte cuts short, giving one U+FFFD. The last three bytes then decode whole as U+3042.
  for (const auto& c : cases) {
    EXPECT_EQ(repair(c.bytes), c.repaired) << testing::PrintToString(c.bytes);
    // The input is well formed exactly when repair leaves it as it was, which among these cases
    // holds only for "plain".
    EXPECT_EQ(decode(c.bytes).has_value(), c.bytes == c.repaired);
  }
}

}  // namespace
}  // namespace vaelt::utf8
