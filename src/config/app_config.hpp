// The program's configuration record, fixed when the program is built. Only a
// few fields drive behaviour: the window list, productName, identifier,
// plugins, prototypeFreeze, the kind of frontendDir and, through the shell's
// asset server, the security policy and response headers. The others are
// carried at values that leave the matching shell feature off.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/bundle_settings.hpp"
#include "config/window_entry.hpp"
#include "lib/json/json.hpp"
#include "lib/url/url.hpp"

namespace vaelt::config {

// A content-security policy: one policy text, or a map from directive name to
// its sources (one text or a list of texts).
using PolicySources = std::variant<std::string, std::vector<std::string>>;
using ContentSecurityPolicy =
    std::variant<std::string, std::map<std::string, PolicySources, std::less<>>>;

// The names of the response headers the asset server may add, in the order of
// ResponseHeaders::values.
inline constexpr std::array<std::string_view, 13> kResponseHeaderNames = {
    "Access-Control-Allow-Credentials",
    "Access-Control-Allow-Headers",
    "Access-Control-Allow-Methods",
    "Access-Control-Expose-Headers",
    "Access-Control-Max-Age",
    "Cross-Origin-Embedder-Policy",
    "Cross-Origin-Opener-Policy",
    "Cross-Origin-Resource-Policy",
    "Permission-Policy",
    "Service-Worker-Allowed",
    "Timing-Allow-Origin",
    "X-Content-Type-Options",
    "Velor-Custom-Header"};

// A header value: one text, a list of texts or a map of texts.
using HeaderValue =
    std::variant<std::string, std::vector<std::string>, std::map<std::string, std::string>>;

struct ResponseHeaders {
  std::array<std::optional<HeaderValue>, kResponseHeaderNames.size()> values;
  friend bool operator==(const ResponseHeaders&, const ResponseHeaders&) = default;
};

// A capability named by its identifier, or written out in full.
using CapabilityEntry = std::variant<std::string, json::Value>;

// Either a switch or a list of texts.
using SwitchOrList = std::variant<bool, std::vector<std::string>>;

struct AllowDenyPaths {
  std::vector<std::string> allow;
  std::vector<std::string> deny;
  friend bool operator==(const AllowDenyPaths&, const AllowDenyPaths&) = default;
};
// Path patterns: one list, or an allow list and a deny list.
using AssetScope = std::variant<std::vector<std::string>, AllowDenyPaths>;

struct TrayIconSettings {
  std::filesystem::path icon;
  std::optional<std::string> id;
  std::optional<std::string> title;
  std::optional<std::string> tooltip;
  bool templateIcon = false;
  bool menuOnPrimaryClick = false;
  friend bool operator==(const TrayIconSettings&, const TrayIconSettings&) = default;
};

// Where the frontend is: an address, a folder, or a list of files.
using FrontendLocation =
    std::variant<url::Url, std::filesystem::path, std::vector<std::filesystem::path>>;

struct CommandRecord {
  std::string script;
  std::optional<std::filesystem::path> workingDirectory;
  bool wait = false;
  friend bool operator==(const CommandRecord&, const CommandRecord&) = default;
};
// A command to run around the build: its text, or a record.
using BuildCommand = std::variant<std::string, CommandRecord>;

struct BuildSettings {
  FrontendLocation frontendDir = std::filesystem::path("../src");
  std::optional<url::Url> devServerUrl;
  std::vector<std::string> buildFeatures;
  std::optional<std::vector<std::string>> runnerArguments;
  std::optional<BuildCommand> preDevCommand;
  std::optional<BuildCommand> preBuildCommand;
  std::optional<BuildCommand> prePackageCommand;
  std::optional<BuildCommand> preServeCommand;
  bool trimCommandTable = false;
  friend bool operator==(const BuildSettings&, const BuildSettings&) = default;
};

// Facility name to its settings; looked up by exact key.
using PluginSettings = std::map<std::string, json::Value, std::less<>>;

struct AppConfig {
  // Identity.
  std::optional<std::string> productName;
  std::optional<std::string> version;
  std::string identifier;
  std::optional<std::string> optionalTextA;
  std::optional<std::string> optionalTextB;

  std::vector<WindowEntry> windows;

  // Security.
  std::optional<ContentSecurityPolicy> contentSecurityPolicy;
  std::optional<ContentSecurityPolicy> devContentSecurityPolicy;
  std::optional<ResponseHeaders> responseHeaders;
  bool prototypeFreeze = false;
  std::vector<CapabilityEntry> capabilityList;
  SwitchOrList switchOrList = false;
  AssetScope assetScope = std::vector<std::string>{};
  bool assetScopeEnabled = false;
  std::optional<std::filesystem::path> optionalFolder;

  // Other application settings.
  std::optional<TrayIconSettings> trayIconSettings;
  std::array<bool, 3> extraSwitches{};
  BuildSettings buildSettings;
  BundleSettings bundleSettings;
  PluginSettings plugins;

  friend bool operator==(const AppConfig&, const AppConfig&) = default;
};

}  // namespace vaelt::config
