// The build-time half of the perfect-hash map: finds a hash key and
// displacements under which every key lands on an entry of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/perfect_hash.hpp"

namespace vaelt::config {

struct PerfectHashLayout {
  std::uint64_t hashKey = 0;
  std::vector<Displacement> displacements;
  // slots[e] is the position in the input of the key stored as entry e.
  std::vector<std::size_t> slots;
};

inline constexpr int kDefaultHashKeyTries = 10'000;

// Tries hash keys from a fixed sequence, so the same keys always give the
// same layout. Fails when no key of the first `maxTries` works, which for
// distinct keys does not happen in practice and for a repeated key always
// does. An empty key list gives the first key with no displacements.
std::expected<PerfectHashLayout, std::string> buildPerfectHash(
    std::span<const std::string_view> keys, int maxTries = kDefaultHashKeyTries);

}  // namespace vaelt::config
