/*
 * Finds a key's one candidate entry. The key's SipHash splits into g, f1 and f2, g modulo the
 * displacement count chooses a displacement, and displacedIndex turns f1 and f2 into an entry
 * index.
 */
#include "config/assets/perfect_hash.hpp"

#include "lib/siphash/siphash.hpp"

namespace vaelt::config {

KeyHash hashKeyBytes(std::string_view key, std::uint64_t hashKey) {
  const siphash::Hash128 h =
      siphash::hash128(siphash::bytesOf(key), {.k0 = 0, .k1 = hashKey}, siphash::kSipHash13);
  // The upper half of the second 64-bit word is not used.
  return {.g = static_cast<std::uint32_t>(h.first >> 32),
          .f1 = static_cast<std::uint32_t>(h.first),
          .f2 = static_cast<std::uint32_t>(h.second)};
}

std::uint32_t displacedIndex(const KeyHash& hash, Displacement displacement,
                             std::uint32_t entryCount) {
  return (displacement.d2 + hash.f1 * displacement.d1 + hash.f2) % entryCount;
}

std::optional<std::size_t> candidateSlot(std::string_view key, std::uint64_t hashKey,
                                         std::span<const Displacement> displacements,
                                         std::size_t entryCount) {
  if (displacements.empty() || entryCount == 0) return std::nullopt;
  const KeyHash hash = hashKeyBytes(key, hashKey);
  // This modulus must equal the builder's bucket count, which is why the layout holds one
  // displacement per bucket.
  const Displacement displacement = displacements[hash.g % displacements.size()];
  return displacedIndex(hash, displacement, static_cast<std::uint32_t>(entryCount));
}

}  // namespace vaelt::config
