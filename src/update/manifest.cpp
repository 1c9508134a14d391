#include "update/manifest.hpp"

#include <array>
#include <cstdint>
#include <utility>

#include "lib/rfc3339/rfc3339.hpp"

namespace vaelt::update {
namespace {

constexpr std::string_view kString = "a string";

// The manifest's fields in byte order, the order the mapping takes them in.
enum class Field : std::uint8_t { Name, Notes, Platforms, PubDate, Signature, Url, Version };
constexpr std::array<std::string_view, 7> kFieldNames{
    "name", "notes", "platforms", "pub_date", "signature", "url", "version"};

std::optional<Field> fieldNamed(std::string_view key) {
  for (std::size_t i = 0; i < kFieldNames.size(); ++i) {
    if (kFieldNames[i] == key) return static_cast<Field>(i);
  }
  return std::nullopt;
}

// What the body gave for one field: how often, and its last value. A null,
// boolean, number or string is kept as it is; an array or object as an empty
// one, since a field that wants a text needs no more of it than its kind.
struct Given {
  std::size_t times = 0;
  json::Value value;
};

std::expected<url::Url, json::Error> parseUrl(const json::Value& text) {
  auto parsed = url::Url::parse(text.get_ref<const std::string&>());
  if (!parsed) return std::unexpected(json::invalidValue(text, url::describe(parsed.error())));
  return std::move(*parsed);
}

// A text that may be null (absent) but no other kind of value.
std::expected<std::optional<std::string>, json::Error> optionalText(json::Value& value) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) return std::unexpected(json::invalidType(value, kString));
  return std::move(value.get_ref<std::string&>());
}

// The two fields of one package entry; its other keys are read past.
struct EntryFields {
  Given signature;
  Given url;
};

std::expected<PlatformEntry, json::Error> entryOf(EntryFields& fields) {
  // In byte order: "signature" before "url".
  std::optional<std::string> signature;
  if (fields.signature.times > 1) return std::unexpected(json::duplicateField("signature"));
  if (fields.signature.times == 1) {
    if (!fields.signature.value.is_string()) {
      return std::unexpected(json::invalidType(fields.signature.value, kString));
    }
    signature = std::move(fields.signature.value.get_ref<std::string&>());
  }
  std::optional<url::Url> url;
  if (fields.url.times > 1) return std::unexpected(json::duplicateField("url"));
  if (fields.url.times == 1) {
    if (!fields.url.value.is_string()) {
      return std::unexpected(json::invalidType(fields.url.value, kString));
    }
    auto parsed = parseUrl(fields.url.value);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    url = std::move(*parsed);
  }
  if (!url) return std::unexpected(json::missingField("url"));
  if (!signature) return std::unexpected(json::missingField("signature"));
  return PlatformEntry{.url = std::move(*url), .signature = std::move(*signature)};
}

// The platform table as it streams by: the entries that mapped, and the
// fault of the smallest key that did not. Keys are taken in byte order, so
// only that fault can be the outcome: a failed key greater than it is
// forgotten, and stays irrelevant whatever comes later.
struct PlatformTable {
  std::map<std::string, PlatformEntry, std::less<>> entries;
  std::optional<std::pair<std::string, json::Error>> firstFault;

  void fail(std::string_view key, json::Error error) {
    if (!firstFault || key < firstFault->first) firstFault.emplace(std::string(key), std::move(error));
  }

  // Whether `key` was met before in this table; if so, the repetition is
  // the fault at that key, whatever its values are.
  bool repeated(std::string_view key) {
    if (const auto found = entries.find(key); found != entries.end()) {
      entries.erase(found);
      fail(key, json::duplicateField(key));
      return true;
    }
    if (firstFault && firstFault->first == key) {
      firstFault->second = json::duplicateField(key);
      return true;
    }
    return false;
  }
};

// Takes from the body, as it is read, what the mapping needs: each field's
// count and last value, and the platform table as entries or their first
// fault. Everything else is read past without being stored.
class Collector final : public json::Events {
 public:
  bool scalar(json::Value&& value) override {
    if (skipping_ > 0) return true;
    switch (std::exchange(slot_, Slot::None)) {
      case Slot::Root:
        root_ = std::move(value);
        break;
      case Slot::Field:
        fields_[static_cast<std::size_t>(field_)].value = std::move(value);
        break;
      case Slot::Entry:
        platforms_.fail(platformKey_, json::invalidType(value, "a platform entry"));
        break;
      case Slot::EntryField:
        entryField_->value = std::move(value);
        break;
      case Slot::Ignored:
      case Slot::None:
        break;
    }
    return true;
  }
  bool beginObject() override { return begin(true); }
  bool beginArray() override { return begin(false); }
  bool endObject() override { return end(); }
  bool endArray() override { return end(); }

  bool key(std::string_view key) override {
    if (skipping_ > 0) return true;
    slot_ = Slot::Ignored;
    switch (place_) {
      case Place::Manifest:
        if (const auto field = fieldNamed(key)) {
          ++fields_[static_cast<std::size_t>(*field)].times;
          field_ = *field;
          slot_ = Slot::Field;
        }
        break;
      case Place::Platforms:
        if (!platforms_.repeated(key)) {
          platformKey_.assign(key);
          slot_ = Slot::Entry;
        }
        break;
      case Place::Entry:
        if (key == "signature" || key == "url") {
          entryField_ = key == "url" ? &entry_.url : &entry_.signature;
          ++entryField_->times;
          slot_ = Slot::EntryField;
        }
        break;
      case Place::Outside:
        break;
    }
    return true;
  }

  // The mapping, once the whole body has been read.
  std::expected<UpdateManifest, json::Error> manifest() &&;

 private:
  // The innermost container whose content matters.
  enum class Place : std::uint8_t { Outside, Manifest, Platforms, Entry };
  // What the next value is.
  enum class Slot : std::uint8_t { Root, Field, Entry, EntryField, Ignored, None };

  static json::Value emptyContainer(bool object) {
    return object ? json::Value::object() : json::Value::array();
  }

  bool begin(bool object) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    switch (std::exchange(slot_, Slot::None)) {
      case Slot::Root:
        if (object) {
          place_ = Place::Manifest;
          return true;
        }
        root_ = emptyContainer(object);
        break;
      case Slot::Field:
        fields_[static_cast<std::size_t>(field_)].value = emptyContainer(object);
        if (object && field_ == Field::Platforms) {
          platforms_ = {};
          place_ = Place::Platforms;
          return true;
        }
        break;
      case Slot::Entry:
        if (object) {
          entry_ = {};
          place_ = Place::Entry;
          return true;
        }
        platforms_.fail(platformKey_, json::invalidType(emptyContainer(object), "a platform entry"));
        break;
      case Slot::EntryField:
        entryField_->value = emptyContainer(object);
        break;
      case Slot::Ignored:
      case Slot::None:
        break;
    }
    skipping_ = 1;
    return true;
  }

  bool end() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    switch (place_) {
      case Place::Entry: {
        auto entry = entryOf(entry_);
        if (entry) {
          platforms_.entries.emplace(platformKey_, std::move(*entry));
        } else {
          platforms_.fail(platformKey_, std::move(entry.error()));
        }
        place_ = Place::Platforms;
        break;
      }
      case Place::Platforms:
        place_ = Place::Manifest;
        break;
      case Place::Manifest:
      case Place::Outside:
        place_ = Place::Outside;
        break;
    }
    return true;
  }

  Place place_ = Place::Outside;
  Slot slot_ = Slot::Root;
  std::size_t skipping_ = 0;  // containers open inside one being read past
  std::optional<json::Value> root_;  // a root that is no object
  std::array<Given, kFieldNames.size()> fields_;
  Field field_ = Field::Name;       // Slot::Field: which
  PlatformTable platforms_;         // of the last "platforms" object
  std::string platformKey_;         // the entry being read
  EntryFields entry_;
  Given* entryField_ = nullptr;     // Slot::EntryField: which
};

std::expected<UpdateManifest, json::Error> Collector::manifest() && {
  const auto fail = [](json::Error error) { return std::unexpected(std::move(error)); };
  if (root_) return fail(json::invalidType(*root_, "an update manifest"));

  UpdateManifest manifest;
  bool haveVersion = false;
  std::optional<std::string> pubDate;
  // The first fault in byte order of the keys ends the mapping.
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    Given& given = fields_[i];
    if (given.times == 0) continue;
    json::Value& item = given.value;
    const auto field = static_cast<Field>(i);
    if (field == Field::Name || field == Field::Version) {
      // The two names are one field: both, or either twice, is a repetition.
      if (haveVersion || given.times > 1) return fail(json::duplicateField("version"));
      haveVersion = true;
      if (!item.is_string()) return fail(json::invalidType(item, kString));
      std::string_view text = item.get_ref<const std::string&>();
      while (text.starts_with('v')) text.remove_prefix(1);
      auto version = semver::Version::parse(text);
      if (!version) return fail(json::Error{version.error().text()});
      manifest.version = std::move(*version);
      continue;
    }
    if (given.times > 1) return fail(json::duplicateField(kFieldNames[i]));
    if (field == Field::Platforms) {
      if (item.is_null()) continue;
      if (!item.is_object()) return fail(json::invalidType(item, "a map of platform entries"));
      if (platforms_.firstFault) return fail(std::move(platforms_.firstFault->second));
      manifest.platforms = std::move(platforms_.entries);
      continue;
    }
    if (field == Field::Url) {
      if (item.is_null()) continue;
      if (!item.is_string()) return fail(json::invalidType(item, kString));
      auto url = parseUrl(item);
      if (!url) return fail(std::move(url.error()));
      manifest.url = std::move(*url);
      continue;
    }
    auto text = optionalText(item);
    if (!text) return fail(std::move(text.error()));
    if (field == Field::Notes) manifest.notes = std::move(*text);
    if (field == Field::PubDate) pubDate = std::move(*text);
    if (field == Field::Signature) manifest.signature = std::move(*text);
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

}  // namespace

std::expected<UpdateManifest, ManifestFault> readManifest(std::string_view body) {
  Collector collector;
  if (auto read = json::read(body, collector); !read) {
    return std::unexpected(ManifestFault{.notJson = true, .error = std::move(read.error())});
  }
  auto manifest = std::move(collector).manifest();
  if (!manifest) {
    return std::unexpected(ManifestFault{.notJson = false, .error = std::move(manifest.error())});
  }
  return std::move(*manifest);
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
