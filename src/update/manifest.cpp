#include "update/manifest.hpp"

#include <algorithm>

#include "lib/rfc3339/rfc3339.hpp"

namespace vaelt::update {
namespace {

constexpr std::string_view kString = "a string";

class Mapper {
 public:
  explicit Mapper(std::span<const json::DuplicateKey> duplicates) : duplicates_(duplicates) {}

  // Whether the body gave `key` more than once in the object at `pointer`.
  bool repeated(std::string_view pointer, std::string_view key) const {
    return std::ranges::any_of(duplicates_, [&](const json::DuplicateKey& duplicate) {
      return duplicate.object == pointer && duplicate.key == key;
    });
  }

  std::expected<PlatformEntry, json::Error> entry(const json::Value& value,
                                                  const std::string& pointer) const {
    if (!value.is_object()) return std::unexpected(json::invalidType(value, "a platform entry"));
    std::optional<url::Url> url;
    std::optional<std::string> signature;
    for (const auto& [key, item] : value.items()) {
      if (key != "url" && key != "signature") continue;
      if (repeated(pointer, key)) return std::unexpected(json::duplicateField(key));
      if (!item.is_string()) return std::unexpected(json::invalidType(item, kString));
      if (key == "url") {
        auto parsed = parseUrl(item);
        if (!parsed) return std::unexpected(std::move(parsed.error()));
        url = std::move(*parsed);
      } else {
        signature = item.get<std::string>();
      }
    }
    if (!url) return std::unexpected(json::missingField("url"));
    if (!signature) return std::unexpected(json::missingField("signature"));
    return PlatformEntry{.url = std::move(*url), .signature = std::move(*signature)};
  }

  static std::expected<url::Url, json::Error> parseUrl(const json::Value& text) {
    auto parsed = url::Url::parse(text.get_ref<const std::string&>());
    if (!parsed) return std::unexpected(json::invalidValue(text, url::describe(parsed.error())));
    return std::move(*parsed);
  }

 private:
  std::span<const json::DuplicateKey> duplicates_;
};

// A text that may be null (absent) but no other kind of value.
std::expected<std::optional<std::string>, json::Error> optionalText(const json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(json::invalidType(value, kString));
  return value.get<std::string>();
}

}  // namespace

std::expected<UpdateManifest, json::Error> readManifest(
    const json::Value& value, std::span<const json::DuplicateKey> duplicates) {
  if (!value.is_object()) return std::unexpected(json::invalidType(value, "an update manifest"));
  const Mapper mapper(duplicates);
  const auto fail = [](json::Error error) { return std::unexpected(std::move(error)); };

  UpdateManifest manifest;
  bool haveVersion = false;
  std::optional<std::string> pubDate;
  // Keys in byte order, as the value holds them; the first fault ends it.
  for (const auto& [key, item] : value.items()) {
    if (key == "version" || key == "name") {
      // The two names are one field: both, or either twice, is a repetition.
      if (haveVersion || mapper.repeated("", key)) return fail(json::duplicateField("version"));
      haveVersion = true;
      if (!item.is_string()) return fail(json::invalidType(item, kString));
      std::string_view text = item.get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      auto version = semver::Version::parse(text);
      if (!version) return fail(json::Error{version.error().text()});
      manifest.version = std::move(*version);
      continue;
    }
    if (key != "notes" && key != "pub_date" && key != "platforms" && key != "url" &&
        key != "signature") {
      continue;
    }
    if (mapper.repeated("", key)) return fail(json::duplicateField(key));
    if (key == "platforms") {
      if (item.is_null()) continue;
      if (!item.is_object()) return fail(json::invalidType(item, "a map of platform entries"));
      auto& platforms = manifest.platforms.emplace();
      for (const auto& [platform, entryValue] : item.items()) {
        if (mapper.repeated("/platforms", platform)) return fail(json::duplicateField(platform));
        auto entry = mapper.entry(entryValue, "/platforms/" + json::pointerToken(platform));
        if (!entry) return fail(std::move(entry.error()));
        platforms.emplace(platform, std::move(*entry));
      }
      continue;
    }
    if (key == "url") {
      if (item.is_null()) continue;
      if (!item.is_string()) return fail(json::invalidType(item, kString));
      auto url = Mapper::parseUrl(item);
      if (!url) return fail(std::move(url.error()));
      manifest.url = std::move(*url);
      continue;
    }
    auto text = optionalText(item);
    if (!text) return fail(std::move(text.error()));
    if (key == "notes") manifest.notes = std::move(*text);
    if (key == "pub_date") pubDate = std::move(*text);
    if (key == "signature") manifest.signature = std::move(*text);
  }

  if (!haveVersion) return fail(json::missingField("version"));
  if (pubDate) {
    const auto parsed = rfc3339::parse(*pubDate);
    if (!parsed) return fail(json::Error{"invalid value for `pub_date`: " + parsed.error().text()});
    manifest.pubDate = *parsed;
  }
  if (!manifest.platforms) {
    if (!manifest.url)
      return fail(json::Error{"the `url` field was not set on the updater response"});
    if (!manifest.signature) {
      return fail(json::Error{"the `signature` field was not set on the updater response"});
    }
  }
  return manifest;
}

std::vector<std::string> platformKeys(std::string_view target, std::string_view arch,
                                      std::optional<std::string_view> bundleType) {
  const std::string plain = std::string(target) + "-" + std::string(arch);
  if (!bundleType) return {plain};
  return {plain + "-" + std::string(*bundleType), plain};
}

std::expected<PlatformEntry, UpdaterError> choosePlatformEntry(
    const UpdateManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    // readManifest() gives a flat form only with both.
    if (!manifest.url || !manifest.signature) return std::unexpected(error::NoPlatformEntry{keys});
    return PlatformEntry{.url = *manifest.url, .signature = *manifest.signature};
  }
  for (const auto& key : keys) {
    if (const auto found = manifest.platforms->find(key); found != manifest.platforms->end()) {
      return found->second;
    }
  }
  return std::unexpected(error::NoPlatformEntry{keys});
}

}  // namespace vaelt::update
