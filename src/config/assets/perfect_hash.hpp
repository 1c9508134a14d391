// A read-only map over compiled-in entries whose every key is placed, by a
// key and a list of displacements found when the program is built, on an
// entry of its own: a lookup hashes once and compares one key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace vaelt::config {

struct Displacement {
  std::uint32_t d1 = 0;
  std::uint32_t d2 = 0;

  friend bool operator==(const Displacement&, const Displacement&) = default;
};

// The three 32-bit parts of a key's SipHash-1-3 (128-bit output, k0 = 0,
// k1 = the map's hash key): g picks the displacement, f1 and f2 are displaced.
struct KeyHash {
  std::uint32_t g = 0;
  std::uint32_t f1 = 0;
  std::uint32_t f2 = 0;
};

KeyHash hashKeyBytes(std::string_view key, std::uint64_t hashKey);

// (d2 + f1 * d1 + f2) mod entryCount, in wrapping unsigned 32-bit arithmetic.
// The build-time search and the lookup both place keys through this one
// function, so they cannot disagree. entryCount is not 0.
std::uint32_t displacedIndex(const KeyHash& hash, Displacement displacement,
                             std::uint32_t entryCount);

// The only entry that can hold `key`; nothing when the map has no
// displacements (then no hash is computed) or no entries.
std::optional<std::size_t> candidateSlot(std::string_view key, std::uint64_t hashKey,
                                         std::span<const Displacement> displacements,
                                         std::size_t entryCount);

template <typename V>
struct PerfectHashEntry {
  std::string_view key;
  V value;
};

// Keys are compared byte for byte, case included; the candidate entry's key
// decides, no other entry is examined.
template <typename V>
struct PerfectHashMap {
  std::uint64_t hashKey = 0;
  std::span<const Displacement> displacements;
  std::span<const PerfectHashEntry<V>> entries;

  const V* find(std::string_view key) const {
    const auto slot = candidateSlot(key, hashKey, displacements, entries.size());
    if (!slot) return nullptr;
    const PerfectHashEntry<V>& entry = entries[*slot];
    return entry.key == key ? &entry.value : nullptr;
  }
};

}  // namespace vaelt::config
