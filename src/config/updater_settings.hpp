// The updater facility's settings: the JSON value kept under "updater" in the
// configuration's plugin settings, and the record the facility reads from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.hpp"
#include "lib/url/url.hpp"

namespace vaelt::config {

// The facility's name, and its key in the plugin settings.
inline constexpr std::string_view kUpdaterPluginName = "updater";

// How the Windows installer runs.
enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsUpdateSettings {
  InstallMode installMode = InstallMode::Passive;
  std::vector<std::string> installerArgs;
};

struct UpdaterSettings {
  std::vector<url::Url> endpoints;  // tried in list order
  std::string pubkey;               // minisign public key, base64 text
  WindowsUpdateSettings windows;
  bool dangerousInsecureTransportProtocol = false;
  bool dangerousAcceptInvalidCerts = false;
  bool dangerousAcceptInvalidHostnames = false;
  bool requireSignedVersion = false;
  bool allowDowngrades = false;
};

// The value kept under "updater": {"endpoints": [endpoint], "pubkey": pubkey,
// "windows": {"installMode": "passive"}}.
json::Value updaterSettingsValue(std::string_view endpoint, std::string_view pubkey);

// Reads the settings as the facility does when it is registered. Unknown keys
// are ignored; a setting given under both of its names, a missing "pubkey", a
// value of the wrong type, an unknown install mode, an endpoint that is not
// an absolute URL, or (unless insecure transport is allowed) an endpoint
// whose scheme is not https fails with "Error deserializing 'plugins.updater'
// within your Velor configuration: " and the reason.
std::expected<UpdaterSettings, std::string> readUpdaterSettings(const json::Value& value);

}  // namespace vaelt::config
