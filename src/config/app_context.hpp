// The compiled-in application context: everything the shell is built from.
// It is built once at start, from literals fixed when the program is built,
// and only read afterwards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "config/assets/asset_table.hpp"
#include "config/package_metadata.hpp"
#include "config/permissions/permission_table.hpp"
#include "lib/json/json.hpp"

namespace vaelt::config {

struct AppContext {
  AppConfig config;
  PackageMetadata packageMetadata;
  std::optional<std::vector<std::uint8_t>> appIcon;  // absent
  std::optional<RgbaImage> defaultWindowIcon;
  PermissionTable permissionTable;
  std::unique_ptr<AssetSource> assets;
  std::optional<std::vector<std::string_view>> pluginGlobalScripts;  // absent
};

// The literals a context is built from. The program builds from
// productLiterals(); test builds vary them without touching the product's.
struct ContextLiterals {
  struct Window {
    enum class UrlKind { External, App, CustomProtocol };

    std::string label = "main";
    bool create = false;
    // The text is parsed as an absolute URL for External and CustomProtocol
    // (and kept as that kind whatever its scheme), and taken as a path for
    // App.
    UrlKind urlKind = UrlKind::External;
    std::string url;
  };

  std::optional<std::string> productName;
  std::string name;     // the package's name
  std::string version;  // parsed as a semantic version
  std::string identifier;
  std::vector<Window> windows;
  std::optional<json::Value> updaterSettings;  // absent: no "updater" key
  std::string grantWindowPattern;              // the window label pattern of every grant
};

// The program's own literals: product "Vaelt", version "0.2.3", one window
// "main" on the entry URL of the build settings, the updater on the update
// endpoint and public key of the build settings.
ContextLiterals productLiterals();

// A literal that did not parse: which one, why, and the check that found it.
struct ContextError {
  std::string message;
  std::source_location where;
};

// Builds the context in a fixed order: identity texts, window entries (their
// URLs parsed), build and bundle settings, plugin settings, the
// configuration record, the boxed asset table, the package metadata (the
// version parsed), the permission table (every grant's window pattern
// compiled), the context. The first literal that does not parse ends the
// build; nothing built so far is kept.
std::expected<AppContext, ContextError> tryBuildAppContext(AssetTable assets,
                                                           const ContextLiterals& literals);

// The program's context, from productLiterals(). A failure is a fatal stop of
// the build: the context thread reports the error as its failure and leaves
// its result empty, and the program ends with exit status 101.
std::expected<AppContext, ContextError> buildAppContext(AssetTable assets);

}  // namespace vaelt::config
