// SipHash, the keyed hash of short inputs, with its round counts as
// parameters: SipHash-c-d runs c compression rounds per 8-byte block and d
// finalisation rounds. The variants differ in nothing else, so the 2-4
// reference vectors check every variant's code.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vaelt::siphash {

struct Key {
  std::uint64_t k0 = 0;
  std::uint64_t k1 = 0;
};

struct Rounds {
  int compression = 2;
  int finalization = 4;
};

inline constexpr Rounds kSipHash24{2, 4};
inline constexpr Rounds kSipHash13{1, 3};

// The 128-bit output as the two 64-bit words in the order they are produced;
// written little-endian one after the other they give the reference byte
// string.
struct Hash128 {
  std::uint64_t first = 0;
  std::uint64_t second = 0;

  friend bool operator==(const Hash128&, const Hash128&) = default;
};

std::uint64_t hash64(std::span<const std::uint8_t> message, Key key, Rounds rounds);
Hash128 hash128(std::span<const std::uint8_t> message, Key key, Rounds rounds);

// The bytes of a text exactly as stored, without a terminator.
inline std::span<const std::uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace vaelt::siphash
