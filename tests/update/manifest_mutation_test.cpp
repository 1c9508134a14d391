// Damaged manifests by the hundred thousand, made from a fixed seed by editing
// valid ones as text (bytes replaced, inserted, removed, cut) and as values
// (a field dropped, given another type, a key renamed or repeated): the
// mapping never crashes, and every body either maps to a manifest whose
// package entry can be chosen or fails with one of the mapping's own
// messages.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/json/json.hpp"
#include "lib/url/seeded_random.hpp"
#include "update/manifest.hpp"

namespace vaelt::update {
namespace {

using Random = url::testing::SeededRandom;

// Three valid starting bodies: the map form with two platform entries and a leading v on its
// version, the flat form under name with a fractional time and an offset, and a version with an
// empty platforms map.
const std::vector<std::string> kSeeds = {
    R"({"version":"v1.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z","platforms":{"windows-x86_64-nsis":{"url":"https://download.vaelt.jp/Vaelt_1.4.0_x64-setup.exe","signature":"c2ln"},"windows-x86_64":{"url":"https://download.vaelt.jp/Vaelt_1.4.0_x64.msi","signature":"c2ln"}}})",
    R"({"name":"1.4.0-rc.1+build.5","url":"http://download.vaelt.jp/p.zip","signature":"c2ln","pub_date":"2024-05-01T12:00:00.5+09:00"})",
    R"({"version":"0.0.1","platforms":{}})",
};

// Values of every kind, for a field given another type.
const std::vector<std::string> kValues = {"null",
                                          "true",
                                          "false",
                                          "0",
                                          "-7",
                                          "1.5e3",
                                          "\"\"",
                                          "\"v\"",
                                          "\"1.4\"",
                                          "\"01.4.0\"",
                                          "\"1.4.0-\"",
                                          "\"https://\"",
                                          "\"ftp://x/y\"",
                                          "\"not a url\"",
                                          "\"2024-13-01T00:00:00Z\"",
                                          "[]",
                                          "[1]",
                                          "{}",
                                          "{\"url\":1}",
                                          "{\"signature\":\"s\"}",
                                          "\"\\u00e9\\u3042\""};

// The keys an edit drops, retypes, renames to or repeats: fields the mapping reads, one it ignores
// and one platform key.
const std::vector<std::string> kKeys = {"version",   "name",      "notes",
                                        "pub_date",  "platforms", "url",
                                        "signature", "other",     "windows-x86_64-nsis"};

// regex_match needs the whole message to match one branch. [\s\S] is used instead of . because in
// ECMAScript regexes . stops at line breaks, and a message may quote a string that holds one.
const std::regex kMessages(
    "missing field `(version|url|signature)`"
    "|duplicate field `[\\s\\S]*`"
    "|invalid type: (null|boolean `(true|false)`|integer `-?[0-9]+`|floating point `[\\s\\S]+`"
    "|string \"[\\s\\S]*\"|sequence|map), expected (a string|a platform entry"
    "|a map of platform entries|an update manifest)"
    "|invalid value: string \"[\\s\\S]*\", expected [\\s\\S]+"
    "|invalid value for `pub_date`: [\\s\\S]+"
    "|the `(url|signature)` field was not set on the updater response"
    "|empty string, expected a semver version"
    "|unexpected end of input while parsing [\\s\\S]+"
    "|unexpected character [\\s\\S]+ (while parsing|after) [\\s\\S]+"
    "|invalid leading zero in [\\s\\S]+"
    "|value of [\\s\\S]+ exceeds the largest unsigned 64-bit number"
    "|empty identifier segment in [\\s\\S]+");

char someByte(Random& random) {
  static constexpr std::string_view kSyntax = "{}[]\":,\\ 0123456789.-+eEvtfnu\n\xC3\xA9\x80\xFF";
  // Picks either a byte from kSyntax, which holds characters that matter to JSON syntax plus a few
  // multi-byte and non-UTF-8 bytes, or any byte value at all.
  return random.chance(80) ? kSyntax[random.below(kSyntax.size())]
                           : static_cast<char>(random.below(256));
}

void editText(std::string& text, Random& random) {
  // Four edits: replace one byte, insert one at any position including the end, erase one to four
  // bytes, or cut the text to a random length. Replace and erase skip an empty text, which has no
  // position to pick, and std::string::erase stops at the end when fewer bytes remain.
  switch (random.below(4)) {
    case 0:
      if (!text.empty()) text[random.below(text.size())] = someByte(random);
      break;
    case 1:
      text.insert(text.begin() + static_cast<std::ptrdiff_t>(random.below(text.size() + 1)),
                  someByte(random));
      break;
    case 2:
      if (!text.empty()) text.erase(random.below(text.size()), 1 + random.below(4));
      break;
    default:
      text.resize(random.below(text.size() + 1));
      break;
  }
}

// An object of the value picked at random: the manifest or one of its
// platform entries.
json::Value& someObject(json::Value& manifest, Random& random) {
  // A platform entry is returned only when it is itself an object; anything else falls back to the
  // manifest.
  if (random.chance(50) && manifest.contains("platforms") && manifest["platforms"].is_object() &&
      !manifest["platforms"].empty()) {
    auto entry = manifest["platforms"].begin();
    std::advance(entry, static_cast<std::ptrdiff_t>(random.below(manifest["platforms"].size())));
    if (entry->is_object()) return *entry;
  }
  return manifest;
}

// One edit of the value, serialised; a repeated key is written into the
// text, since a value cannot hold one.
std::string editValue(json::Value manifest, Random& random) {
  json::Value& object = someObject(manifest, random);
  const std::string& key = random.pick(kKeys);
  // Case 2 renames the first member to key, overwriting any member already under that key.
  switch (random.below(4)) {
    case 0:
      object.erase(key);
      break;
    case 1:
      object[key] = json::Value::parse(random.pick(kValues));
      break;
    case 2:
      if (!object.empty()) {
        auto item = object.begin();
        json::Value moved = *item;
        const std::string from = item.key();
        object.erase(from);
        object[key] = std::move(moved);
      }
      break;
    default: {
      std::string text = manifest.dump();
      // The repeat is written before the first occurrence of the key anywhere in the text, which
      // may lie in a nested object other than the one picked; with no occurrence the text is
      // returned unedited.
      const std::string field = "\"" + key + "\":";
      const auto at = text.find(field);
      if (at != std::string::npos) {
        text.insert(at, field + random.pick(kValues) + ",");
      }
      return text;
    }
  }
  return manifest.dump();
}

TEST(ManifestMutation, EveryBodyMapsOrFailsWithTheMappingsOwnMessage) {
  Random random(0x5EED'3103);
  const std::vector<std::string> keys = platformKeys("windows", "x86_64", "nsis");
  int notJson = 0, mapped = 0, refused = 0;
  for (int round = 0; round < 100'000; ++round) {
    // Each round either edits a seed as text one to three times, or edits it as a value, sometimes
    // followed by one text edit.
    const std::string& seed = random.pick(kSeeds);
    std::string body;
    if (random.chance(50)) {
      body = seed;
      for (std::size_t edits = 1 + random.below(3); edits > 0; --edits) editText(body, random);
    } else {
      body = editValue(json::Value::parse(seed), random);
      if (random.chance(20)) editText(body, random);
    }

    auto manifest = readManifest(body);
    // A body that is not JSON is only counted; its parser message is not held to kMessages.
    if (!manifest && manifest.error().notJson) {
      ++notJson;
      continue;
    }
    if (!manifest) {
      ++refused;
      const std::string message = manifest.error().error.text();
      ASSERT_TRUE(std::regex_match(message, kMessages)) << message << "\nfor " << body;
      continue;
    }
    ++mapped;
    // A mapped version must have lost any leading v.
    ASSERT_FALSE(manifest->version.text().starts_with("v")) << body;
    auto entry = choosePlatformEntry(*manifest, keys);
    if (!entry) {
      // Failing to choose is allowed only as NoPlatformEntry, as for a body with no entry under
      // the Windows keys.
      ASSERT_TRUE(entry.error().is<error::NoPlatformEntry>()) << entry.error().text() << body;
    } else {
      const std::string scheme(entry->url.scheme());
      ASSERT_FALSE(scheme.empty()) << body;
    }
  }
  // Each way out is taken often enough to mean something.
  EXPECT_GT(notJson, 10'000);
  EXPECT_GT(refused, 10'000);
  EXPECT_GT(mapped, 5'000);
}

}  // namespace
}  // namespace vaelt::update
