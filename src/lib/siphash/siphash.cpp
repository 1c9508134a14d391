/*
 * Computes SipHash with caller-chosen round counts: absorb() turns the key into four state words,
 * mixes each 8-byte block and then the final partial block, and the two public functions finalise
 * that state. The 128-bit form flips extra bits in v1 and v2 and finalises twice, taking one
 * folded word after each pass.
 */
#include "lib/siphash/siphash.hpp"

#include <bit>
#include <cstddef>

namespace vaelt::siphash {
namespace {

struct State {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }

  void rounds(int count) {
    for (int i = 0; i < count; ++i) round();
  }

  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

std::uint64_t loadLittleEndian(const std::uint8_t* bytes, std::size_t count) {
  std::uint64_t word = 0;
  // Little-endian: byte i fills bits 8i to 8i+7, whatever the host byte order.
  for (std::size_t i = 0; i < count; ++i) word |= std::uint64_t{bytes[i]} << (8 * i);
  return word;
}

// Initialisation and compression of every block, the last one carrying the
// message length in its top byte; the state is then ready for finalisation.
State absorb(std::span<const std::uint8_t> message, Key key, Rounds rounds, bool wide) {
  State s{key.k0 ^ 0x736f6d6570736575ULL, key.k1 ^ 0x646f72616e646f6dULL,
          key.k0 ^ 0x6c7967656e657261ULL, key.k1 ^ 0x7465646279746573ULL};
  if (wide) s.v1 ^= 0xee;

  // The length rounded down to a multiple of 8: an 11-byte message has one whole block.
  const std::size_t whole = message.size() - message.size() % 8;
  for (std::size_t offset = 0; offset < whole; offset += 8) {
    const std::uint64_t m = loadLittleEndian(message.data() + offset, 8);
    s.v3 ^= m;
    s.rounds(rounds.compression);
    s.v0 ^= m;
  }
  // The 0 to 7 remaining bytes fill the low bytes and the length modulo 256 fills the top byte: an
  // 11-byte message puts bytes 8 to 10 low and 11 on top, while an 8-byte message gets only 8 on
  // top.
  const std::uint64_t last = loadLittleEndian(message.data() + whole, message.size() - whole) |
                             (std::uint64_t{message.size() & 0xff} << 56);
  s.v3 ^= last;
  s.rounds(rounds.compression);
  s.v0 ^= last;
  return s;
}

}  // namespace

std::uint64_t hash64(std::span<const std::uint8_t> message, Key key, Rounds rounds) {
  State s = absorb(message, key, rounds, false);
  s.v2 ^= 0xff;
  s.rounds(rounds.finalization);
  return s.fold();
}

Hash128 hash128(std::span<const std::uint8_t> message, Key key, Rounds rounds) {
  State s = absorb(message, key, rounds, true);
  s.v2 ^= 0xee;
  s.rounds(rounds.finalization);
  Hash128 out;
  out.first = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(rounds.finalization);
  out.second = s.fold();
  return out;
}

}  // namespace vaelt::siphash
