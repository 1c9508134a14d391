#include "config/assets/perfect_hash_builder.hpp"

#include <algorithm>
#include <numeric>
#include <optional>

namespace vaelt::config {
namespace {

// splitmix64: a well-spread sequence of candidate keys from a fixed seed.
// The seed makes the first key 0xe207de9eb6020399, the key the program's
// tables have always carried; it places any single key, so a one-file
// frontend and the empty page map keep that key.
class KeySequence {
 public:
  std::uint64_t next() {
    state_ += 0x9e3779b97f4a7c15ULL;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  std::uint64_t state_ = 0x34bd8d634ad48991ULL;
};

// Keys per displacement, on average.
constexpr std::size_t kBucketLoad = 5;

std::optional<PerfectHashLayout> tryKey(std::span<const std::string_view> keys,
                                        std::uint64_t hashKey) {
  const auto entryCount = static_cast<std::uint32_t>(keys.size());
  const std::size_t bucketCount = (keys.size() + kBucketLoad - 1) / kBucketLoad;

  std::vector<KeyHash> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucketCount);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    hashes.push_back(hashKeyBytes(keys[i], hashKey));
    buckets[hashes.back().g % bucketCount].push_back(i);
  }

  // The fullest buckets go first, while most entries are still free.
  std::vector<std::size_t> order(bucketCount);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::ranges::stable_sort(
      order, [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PerfectHashLayout layout{
      .hashKey = hashKey, .displacements = std::vector<Displacement>(bucketCount), .slots = {}};
  std::vector<std::optional<std::size_t>> placed(keys.size());
  // Entries claimed by the displacement under trial carry the trial's mark.
  std::vector<std::uint64_t> claimed(keys.size(), 0);
  std::uint64_t trial = 0;

  for (const std::size_t bucket : order) {
    const auto& members = buckets[bucket];
    if (members.empty()) continue;
    bool done = false;
    for (std::uint32_t d1 = 0; d1 < entryCount && !done; ++d1) {
      for (std::uint32_t d2 = 0; d2 < entryCount && !done; ++d2) {
        ++trial;
        const Displacement displacement{d1, d2};
        done = std::ranges::all_of(members, [&](std::size_t member) {
          const std::uint32_t index = displacedIndex(hashes[member], displacement, entryCount);
          if (placed[index] || claimed[index] == trial) return false;
          claimed[index] = trial;
          return true;
        });
        if (done) {
          layout.displacements[bucket] = displacement;
          for (const std::size_t member : members) {
            placed[displacedIndex(hashes[member], displacement, entryCount)] = member;
          }
        }
      }
    }
    if (!done) return std::nullopt;
  }

  for (const auto& slot : placed) layout.slots.push_back(*slot);
  return layout;
}

}  // namespace

std::expected<PerfectHashLayout, std::string> buildPerfectHash(
    std::span<const std::string_view> keys, int maxTries) {
  KeySequence candidates;
  if (keys.empty())
    return PerfectHashLayout{.hashKey = candidates.next(), .displacements = {}, .slots = {}};
  for (int attempt = 0; attempt < maxTries; ++attempt) {
    if (auto layout = tryKey(keys, candidates.next())) return std::move(*layout);
  }
  return std::unexpected("no hash key places each of the " + std::to_string(keys.size()) +
                         " keys on an entry of its own after " + std::to_string(maxTries) +
                         " tries");
}

}  // namespace vaelt::config
