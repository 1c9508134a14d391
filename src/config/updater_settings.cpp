/*
 * Reads the updater's JSON settings into an UpdaterSettings record and builds the value stored
 * under "updater". The private read walks the object's keys once and maps each key to a setting
 * index through settingOf, which accepts either the main name or the alias. It rejects a setting
 * that appears twice and passes each value to a typed reader (readStrings, readBool,
 * readInstallMode, readWindows) that returns its fault as text. Once every key has been read, it
 * requires "pubkey" and checks the endpoint schemes. readUpdaterSettings puts the plugin path in
 * front of any failure.
 */
#include "config/updater_settings.hpp"

#include <array>
#include <optional>

namespace vaelt::config {
namespace {

// Returned as the reason when an endpoint's scheme is not https and insecure transport was not
// allowed.
constexpr std::string_view kInsecureEndpoint =
    "The configured updater endpoint must use a secure protocol like `https`.";

// A setting, its main name and the other name it is accepted under.
struct Key {
  std::string_view name;
  std::string_view alias;  // empty: none
};

// The index in `keys` of the setting `key` names, if any.
template <std::size_t N>
std::optional<std::size_t> settingOf(const std::array<Key, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    // The alias is compared only when it is non-empty, so an empty key never matches a setting
    // that has no alias. Both names give the same index, so a setting written under both names is
    // caught as a duplicate.
    if (key == keys[i].name || (!keys[i].alias.empty() && key == keys[i].alias)) return i;
  }
  return std::nullopt;
}

using Reason = std::unexpected<std::string>;

// Turns a json::Error into the std::unexpected text that every reader here returns.
Reason reason(const json::Error& error) { return Reason(error.text()); }

std::expected<bool, std::string> readBool(const json::Value& value) {
  if (!value.is_boolean()) return reason(json::invalidType(value, "a boolean"));
  return value.get<bool>();
}

std::expected<std::vector<std::string>, std::string> readStrings(const json::Value& value) {
  if (!value.is_array()) return reason(json::invalidType(value, "a sequence"));
  std::vector<std::string> texts;
  for (const auto& item : value) {
    // One non-string item fails the whole list, and no partial list is returned.
    if (!item.is_string()) return reason(json::invalidType(item, "a string"));
    texts.push_back(item.get<std::string>());
  }
  return texts;
}

std::expected<InstallMode, std::string> readInstallMode(const json::Value& value) {
  if (!value.is_string()) return reason(json::invalidType(value, "a string"));
  const auto& text = value.get_ref<const std::string&>();
  if (text == "basicUi") return InstallMode::BasicUi;
  if (text == "quiet") return InstallMode::Quiet;
  if (text == "passive") return InstallMode::Passive;
  // The match is exact and case-sensitive, so "Quiet" is rejected as an unknown variant.
  return reason(json::unknownVariant(text, "one of `basicUi`, `quiet`, `passive`"));
}

std::expected<WindowsUpdateSettings, std::string> readWindows(const json::Value& value) {
  if (!value.is_object()) return reason(json::invalidType(value, "a map"));
  static constexpr std::array<Key, 2> kKeys = {
      {{"installMode", "install-mode"}, {"installerArgs", "installer-args"}}};
  WindowsUpdateSettings windows;
  // Holds one flag per kKeys entry. For example, "installMode" followed by "install-mode" fails as
  // a duplicate reported under the main name.
  std::array<bool, kKeys.size()> seen{};
  for (const auto& [key, item] : value.items()) {
    const auto setting = settingOf(kKeys, key);
    // Unknown keys are skipped without error.
    if (!setting) continue;
    if (seen[*setting]) return reason(json::duplicateField(kKeys[*setting].name));
    seen[*setting] = true;
    // Index 0 is installMode, and index 1, the only other entry, is installerArgs.
    if (*setting == 0) {
      auto mode = readInstallMode(item);
      if (!mode) return Reason(mode.error());
      windows.installMode = *mode;
    } else {
      auto args = readStrings(item);
      if (!args) return Reason(args.error());
      windows.installerArgs = std::move(*args);
    }
  }
  return windows;
}

// Keys in the object's own order, so that of two faults the one met first is
// reported; a missing key only after all keys were read.
std::expected<UpdaterSettings, std::string> read(const json::Value& value) {
  if (!value.is_object()) return reason(json::invalidType(value, "a map"));
  // Each value is that setting's position in kKeys. The flags from kInsecure to kDowngrades are
  // contiguous and in the same order as kFlags below, which lets one default branch handle all
  // five.
  enum Setting : std::size_t {
    kEndpoints,
    kPubkey,
    kWindows,
    kInsecure,
    kInvalidCerts,
    kInvalidHostnames,
    kSignedVersion,
    kDowngrades,
    kCount
  };
  static constexpr std::array<Key, kCount> kKeys = {{
      {"endpoints", ""},
      {"pubkey", ""},
      {"windows", ""},
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol"},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs"},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames"},
      {"requireSignedVersion", "require-signed-version"},
      {"allowDowngrades", "allow-downgrades"},
  }};
  UpdaterSettings settings;
  std::array<bool, kCount> seen{};
  for (const auto& [key, item] : value.items()) {
    const auto setting = settingOf(kKeys, key);
    if (!setting) continue;
    if (seen[*setting]) return reason(json::duplicateField(kKeys[*setting].name));
    seen[*setting] = true;
    switch (*setting) {
      case kEndpoints: {
        auto texts = readStrings(item);
        if (!texts) return Reason(texts.error());
        for (const auto& text : *texts) {
          auto endpoint = url::Url::parse(text);
          // The first text that does not parse ends the read with the URL library's description of
          // the error, and any endpoints already parsed are dropped.
          if (!endpoint) return Reason(std::string(url::describe(endpoint.error())));
          settings.endpoints.push_back(std::move(*endpoint));
        }
        break;
      }
      case kPubkey:
        if (!item.is_string()) return reason(json::invalidType(item, "a string"));
        settings.pubkey = item.get<std::string>();
        break;
      case kWindows: {
        auto windows = readWindows(item);
        if (!windows) return Reason(windows.error());
        settings.windows = std::move(*windows);
        break;
      }
      default: {
        auto flag = readBool(item);
        if (!flag) return Reason(flag.error());
        bool UpdaterSettings::*const kFlags[] = {
            &UpdaterSettings::dangerousInsecureTransportProtocol,
            &UpdaterSettings::dangerousAcceptInvalidCerts,
            &UpdaterSettings::dangerousAcceptInvalidHostnames,
            &UpdaterSettings::requireSignedVersion, &UpdaterSettings::allowDowngrades};
        // The flag is found by its offset from kInsecure. For example, allowDowngrades has
        // kDowngrades − kInsecure = 7 − 3 = 4, which selects the fifth member pointer.
        settings.*kFlags[*setting - kInsecure] = *flag;
      }
    }
  }
  // Only "pubkey" is required. A missing "endpoints" leaves an empty list, and a missing "windows"
  // keeps the Passive default.
  if (!seen[kPubkey]) return reason(json::missingField("pubkey"));
  // This check runs after the loop, so the result does not depend on whether "endpoints" comes
  // before or after the insecure-transport flag in the object.
  if (!settings.dangerousInsecureTransportProtocol) {
    for (const auto& endpoint : settings.endpoints) {
      if (endpoint.scheme() != "https") return Reason(std::string(kInsecureEndpoint));
    }
  }
  return settings;
}

}  // namespace

// Builds exactly the object that readUpdaterSettings accepts with one endpoint and the passive
// install mode.
json::Value updaterSettingsValue(std::string_view endpoint, std::string_view pubkey) {
  json::Value settings = json::Value::object();
  settings["endpoints"] = json::Value::array({std::string(endpoint)});
  settings["pubkey"] = std::string(pubkey);
  json::Value windows = json::Value::object();
  windows["installMode"] = "passive";
  settings["windows"] = std::move(windows);
  return settings;
}

std::expected<UpdaterSettings, std::string> readUpdaterSettings(const json::Value& value) {
  auto settings = read(value);
  if (!settings) {
    // For example, a missing key gives "Error deserializing 'plugins.updater' within your Velor
    // configuration: " followed by the missing-field text.
    return std::unexpected("Error deserializing 'plugins." + std::string(kUpdaterPluginName) +
                           "' within your Velor configuration: " + settings.error());
  }
  return settings;
}

}  // namespace vaelt::config
