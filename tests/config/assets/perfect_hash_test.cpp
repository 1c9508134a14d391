#include "config/assets/perfect_hash.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/perfect_hash_builder.hpp"

namespace vaelt::config {
namespace {

// A map over `keys` laid out by the builder; each key's value is its
// position in `keys`.
struct BuiltMap {
  explicit BuiltMap(const std::vector<std::string>& keys) : keys_(keys.begin(), keys.end()) {
    auto built = buildPerfectHash(keys_);
    EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
    if (!built) return;
    layout = std::move(*built);
    for (const std::size_t slot : layout.slots) entries_.push_back({keys_[slot], slot});
  }

  PerfectHashMap<std::size_t> map() const {
    return {.hashKey = layout.hashKey, .displacements = layout.displacements, .entries = entries_};
  }

  PerfectHashLayout layout;

 private:
  std::vector<std::string_view> keys_;
  std::vector<PerfectHashEntry<std::size_t>> entries_;
};

std::vector<std::string> paths(std::size_t count) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < count; ++i) {
    keys.push_back("/section-" + std::to_string(i % 7) + "/page-" + std::to_string(i) + ".html");
  }
  return keys;
}

TEST(PerfectHash, EveryKeyIsFoundOnAnEntryOfItsOwn) {
  const std::vector<std::vector<std::string>> keySets = {
      {"/index.html"},
      {"/index.html", "/app.js"},
      paths(5),  // one displacement
      paths(6),  // the first size that needs two
      paths(300),
      {"/a", "/A", "/a/", "/ab", ""},  // keys that differ by case, a slash or a byte
  };
  for (const auto& keys : keySets) {
    const BuiltMap built(keys);
    const auto map = built.map();
    EXPECT_EQ(built.layout.displacements.size(), (keys.size() + 4) / 5) << keys.size() << " keys";
    ASSERT_EQ(map.entries.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      const std::size_t* found = map.find(keys[i]);
      ASSERT_NE(found, nullptr) << keys[i];
      EXPECT_EQ(*found, i) << keys[i];
    }
  }
}

TEST(PerfectHash, OnlyTheExactBytesOfAKeyFindIt) {
  const auto keys = paths(300);
  const BuiltMap built(keys);
  const auto map = built.map();
  for (const std::string& key : {keys[0], keys[150], keys[299]}) {
    std::string upper = key;
    std::ranges::transform(upper, upper.begin(), [](char c) {
      return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    });
    for (const std::string& miss : {upper, key.substr(1), key.substr(0, key.size() - 1), key + "/",
                                    key + std::string(1, '\0')}) {
      EXPECT_EQ(map.find(miss), nullptr) << "\"" << miss << "\" found for \"" << key << "\"";
    }
  }
  EXPECT_EQ(map.find(""), nullptr);
}

TEST(PerfectHash, TheSameKeysGiveTheSameLayout) {
  const auto keys = paths(120);
  const BuiltMap first(keys), second(keys);
  EXPECT_EQ(first.layout.hashKey, second.layout.hashKey);
  EXPECT_EQ(first.layout.displacements, second.layout.displacements);
  EXPECT_EQ(first.layout.slots, second.layout.slots);
}

TEST(PerfectHash, NoKeyAndNoDisplacementsFindNothing) {
  const std::vector<std::string_view> none;
  const auto empty = buildPerfectHash(none);
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->displacements.empty());
  EXPECT_TRUE(empty->slots.empty());

  // Entries without displacements: the lookup stops before hashing, so even
  // the one stored key is not found.
  const PerfectHashEntry<int> entries[] = {{"/index.html", 1}};
  const PerfectHashMap<int> map{.hashKey = empty->hashKey, .displacements = {}, .entries = entries};
  EXPECT_EQ(map.find("/index.html"), nullptr);
  EXPECT_EQ(PerfectHashMap<int>{}.find("/index.html"), nullptr);
}

TEST(PerfectHash, ARepeatedKeyFailsTheSearchLoudly) {
  const std::vector<std::string_view> keys = {"/a.html", "/b.html", "/a.html"};
  const auto built = buildPerfectHash(keys, 50);
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error(),
            "no hash key places each of the 3 keys on an entry of its own after 50 tries");
}

// g is the upper half of the first output word, f1 its lower half and f2 the
// lower half of the second. The expected words come from a separate
// SipHash-1-3 (128-bit output) computation keyed with k0 = 0 and k1 = the
// map's key; a layout built with the halves mixed up would still find its own
// keys, but not under a table laid out by the lookup steps.
TEST(PerfectHash, SplitsTheKeysHashIntoItsThreeWords) {
  struct Case {
    std::string_view key;
    KeyHash hash;
  };
  const Case cases[] = {
      {"/index.html", {.g = 0x67e90f01U, .f1 = 0x5ba0187fU, .f2 = 0xbe836062U}},
      {"/app.js", {.g = 0x9e376a4aU, .f1 = 0x0fa538c3U, .f2 = 0xa21a294cU}},
      {"", {.g = 0x10fd2c74U, .f1 = 0x887d5117U, .f2 = 0x609ddb8dU}},
  };
  for (const auto& c : cases) {
    const KeyHash hash = hashKeyBytes(c.key, 0xe207de9eb6020399ULL);
    EXPECT_EQ(hash.g, c.hash.g) << c.key;
    EXPECT_EQ(hash.f1, c.hash.f1) << c.key;
    EXPECT_EQ(hash.f2, c.hash.f2) << c.key;
  }
}

// Multiplication and additions wrap at 32 bits before the modulo: in wider
// arithmetic this case lands on entry 0 instead of 6.
TEST(PerfectHash, TheIndexWrapsIn32BitArithmetic) {
  const KeyHash hash{.g = 0, .f1 = 0xffffffffU, .f2 = 3};
  EXPECT_EQ(displacedIndex(hash, {.d1 = 2, .d2 = 5}, 7), 6U);
}

}  // namespace
}  // namespace vaelt::config
