#include "lib/base64/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vaelt::base64 {
namespace {

std::string asText(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, DecodesStrictlyWithDeterministicErrors) {
  struct Case {
    std::string_view input;
    std::string_view result;  // the decoded bytes, or the error's text
    bool ok;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"", "", true},
      {"Zg==", "f", true},
      {"Zm8=", "fo", true},
      {"Zm9v", "foo", true},
      {"Zm9vYg==", "foob", true},
      {"Zm9vYmE=", "fooba", true},
      {"Zm9vYmFy", "foobar", true},
      {"+/+/", "\xFB\xFF\xBF", true},
      // A byte outside the alphabet, wherever it stands, is named first.
      {"Zm9v\n", "Invalid symbol 10, offset 4.", false},
      {"Zm9v\r\n", "Invalid symbol 13, offset 4.", false},
      {" Zg==", "Invalid symbol 32, offset 0.", false},
      {"Zg=\n=", "Invalid symbol 10, offset 3.", false},
      {"Zg=a\n", "Invalid symbol 10, offset 4.", false},
      {"Zm\0"
       "9v"sv,
       "Invalid symbol 0, offset 2.", false},
      {"Zm9-", "Invalid symbol 45, offset 3.", false},
      {"Zm9_", "Invalid symbol 95, offset 3.", false},
      {"\xFFZg=", "Invalid symbol 255, offset 0.", false},
      // Then a "=" with a symbol after it: the first "=" is named.
      {"Zg=a", "Invalid symbol 61, offset 2.", false},
      {"Zg==Zg==", "Invalid symbol 61, offset 2.", false},
      {"=Zg=", "Invalid symbol 61, offset 0.", false},
      // Then a last group of one symbol, counting symbols only.
      {"Z", "Invalid input length: 1", false},
      {"Z===", "Invalid input length: 1", false},
      {"Zm9vY", "Invalid input length: 5", false},
      // Then the padding, which must be exactly what the last group needs.
      {"Zg", "Invalid padding", false},
      {"Zg=", "Invalid padding", false},
      {"Zg===", "Invalid padding", false},
      {"Zm8", "Invalid padding", false},
      {"Zm8==", "Invalid padding", false},
      {"Zm9v=", "Invalid padding", false},
      {"Zm9v====", "Invalid padding", false},
      {"=", "Invalid padding", false},
      // Last, bits the last symbol carries beyond the final byte.
      {"Zh==", "Invalid last symbol 104, offset 1.", false},
      {"Zm9=", "Invalid last symbol 57, offset 2.", false},
      {"Zm9vYh==", "Invalid last symbol 104, offset 5.", false},
      {"Zh", "Invalid padding", false},  // padding is judged before the bits
  };
  for (const auto& c : cases) {
    const auto decoded = decode(c.input);
    ASSERT_EQ(decoded.has_value(), c.ok) << testing::PrintToString(c.input);
    EXPECT_EQ(decoded ? asText(*decoded) : decoded.error().text(), c.result)
        << testing::PrintToString(c.input);
  }
}

TEST(Base64, EncodesPaddedAndDecodesBackEveryLengthAndByte) {
  EXPECT_EQ(encode(""), "");
  EXPECT_EQ(encode("f"), "Zg==");
  EXPECT_EQ(encode("fo"), "Zm8=");
  EXPECT_EQ(encode("foobar"), "Zm9vYmFy");
  std::string bytes;
  for (int length = 0; length < 300; ++length) {
    const std::string encoded = encode(bytes);
    ASSERT_EQ(encoded.size() % 4, 0u);
    const auto decoded = decode(encoded);
    ASSERT_TRUE(decoded) << length << ": " << decoded.error().text();
    ASSERT_EQ(asText(*decoded), bytes);
    bytes.push_back(static_cast<char>((length * 167 + 13) & 0xFF));
  }
}

}  // namespace
}  // namespace vaelt::base64
