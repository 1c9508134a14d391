#include "lib/siphash/siphash.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace vaelt::siphash {
namespace {

// The reference writes each 64-bit word as little-endian bytes.
std::string littleEndianHex(std::uint64_t word) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    const auto byte = static_cast<unsigned>(word >> (8 * i)) & 0xffU;
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xfU];
  }
  return hex;
}

class ReferenceVectors : public testing::Test {
 protected:
  // Read for each test, not once for the suite: a failure in a suite's set-up
  // shows its tests as skipped, and missing vectors must fail.
  void SetUp() override {
    const char* path = VAELT_SOURCE_DIR "/tests/lib/siphash/data/siphash24-vectors.json";
    std::ifstream in(path);
    ASSERT_TRUE(in) << "missing test data: " << path;
    vectors_ = nlohmann::json::parse(in);
    ASSERT_EQ(vectors_["key"], "000102030405060708090a0b0c0d0e0f");
  }

  // Key bytes 00..0f read as two little-endian words.
  static constexpr Key kKey{0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL};

  // Message i is the bytes 00..i-1.
  static std::vector<std::uint8_t> message(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }

  nlohmann::json vectors_;
};

TEST_F(ReferenceVectors, SipHash24With64BitOutput) {
  const auto& expected = vectors_["siphash24_64"];
  ASSERT_EQ(expected.size(), 64U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(littleEndianHex(hash64(message(i), kKey, kSipHash24)), expected[i]) << "length " << i;
  }
}

TEST_F(ReferenceVectors, SipHash24With128BitOutput) {
  const auto& expected = vectors_["siphash24_128"];
  ASSERT_EQ(expected.size(), 64U);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const Hash128 h = hash128(message(i), kKey, kSipHash24);
    EXPECT_EQ(littleEndianHex(h.first) + littleEndianHex(h.second), expected[i]) << "length " << i;
  }
}

// The round counts must reach the rounds actually run: a variant that fell
// back to fixed counts would still pass the vectors above.
TEST_F(ReferenceVectors, RoundCountsChangeTheResult) {
  const auto bytes = message(15);
  EXPECT_NE(hash64(bytes, kKey, kSipHash13), hash64(bytes, kKey, kSipHash24));
  EXPECT_NE(hash64(bytes, kKey, {1, 4}), hash64(bytes, kKey, {2, 4}));
  EXPECT_NE(hash64(bytes, kKey, {2, 3}), hash64(bytes, kKey, {2, 4}));
  EXPECT_NE(hash128(bytes, kKey, kSipHash13), hash128(bytes, kKey, kSipHash24));
}

}  // namespace
}  // namespace vaelt::siphash
