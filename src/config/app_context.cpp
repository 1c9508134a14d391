/*
 * Turns the literals fixed at build time into the AppContext the shell starts from.
 * buildAppContext passes productLiterals and the asset table to tryBuildAppContext, which parses
 * window URLs and the version and builds the permission table as it goes. The first literal that
 * fails returns a ContextError, and the partly built record is dropped.
 */
#include "config/app_context.hpp"

#include <utility>

#include "build_settings.hpp"
#include "config/permissions/builtin_permissions.hpp"
#include "config/updater_settings.hpp"
#include "lib/text/quote.hpp"

namespace vaelt::config {
namespace {

// The default argument captures the caller's location, so each error records the check that raised
// it rather than this helper.
std::unexpected<ContextError> stop(std::string message,
                                   std::source_location where = std::source_location::current()) {
  return std::unexpected(ContextError{std::move(message), where});
}

// Names and literals of the program itself, quoted as they are.
std::string quotedText(std::string_view literal) {
  return text::quoted(literal, '"', text::Escapes::None);
}

std::expected<WindowEntry, ContextError> makeWindowEntry(const ContextLiterals::Window& literal) {
  using UrlKind = ContextLiterals::Window::UrlKind;
  WindowEntry entry;
  entry.label = literal.label;
  // An App URL is kept as a path and never parsed, so it cannot fail here; the other two kinds
  // must parse.
  if (literal.urlKind == UrlKind::App) {
    entry.url = WindowUrl{WindowUrl::App{std::filesystem::path(literal.url)}};
  } else {
    auto parsed = url::Url::parse(literal.url);
    if (!parsed) {
      return stop("the URL " + quotedText(literal.url) + " of the window " +
                  quotedText(literal.label) +
                  " does not parse: " + std::string(url::describe(parsed.error())));
    }
    // The kind comes only from urlKind and the parsed scheme is not consulted, so an http address
    // marked CustomProtocol stays CustomProtocol.
    if (literal.urlKind == UrlKind::External) {
      entry.url = WindowUrl{WindowUrl::External{std::move(*parsed)}};
    } else {
      entry.url = WindowUrl{WindowUrl::CustomProtocol{std::move(*parsed)}};
    }
  }
  entry.title = "Velor App";
  entry.create = literal.create;
  return entry;
}

}  // namespace

ContextLiterals productLiterals() {
  ContextLiterals literals;
  literals.productName = "Vaelt";
  literals.name = "Vaelt";
  literals.version = "0.2.3";
  literals.identifier = "jp.co.minterra.vaelt.desktop";
  literals.windows = {{.label = "main",
                       .create = false,
                       .urlKind = ContextLiterals::Window::UrlKind::External,
                       .url = build::kEntryUrl}};
  // The updater's settings are made from the build's update endpoint and public key;
  // tryBuildAppContext files them under the updater plugin name.
  literals.updaterSettings = updaterSettingsValue(build::kUpdateEndpoint, build::kUpdatePubkey);
  literals.grantWindowPattern = std::string(kGrantedWindowPattern);
  return literals;
}

std::expected<AppContext, ContextError> tryBuildAppContext(AssetTable assets,
                                                           const ContextLiterals& literals) {
  // Identity texts.
  std::optional<std::string> productName = literals.productName;
  std::optional<std::string> versionText = literals.version;
  std::string identifier = literals.identifier;

  // The window entries, their addresses parsed.
  std::vector<WindowEntry> windows;
  // Windows are converted in literal order, and the first URL that fails to parse returns its
  // error at once; later windows are not examined.
  for (const auto& literal : literals.windows) {
    auto entry = makeWindowEntry(literal);
    if (!entry) return std::unexpected(std::move(entry.error()));
    windows.push_back(std::move(*entry));
  }

  // The rest of the record, build settings included, keeps its defaults;
  // the bundle settings are the program's.
  AppConfig config;
  config.bundleSettings = programBundleSettings();

  // Plugin settings.
  if (literals.updaterSettings) {
    // The map is still empty here, so emplace inserts; without updater settings the plugin map
    // stays empty and the shell sees no updater key.
    config.plugins.emplace(kUpdaterPluginName, *literals.updaterSettings);
  }

  // The configuration record.
  config.productName = std::move(productName);
  config.version = std::move(versionText);
  config.identifier = std::move(identifier);
  config.windows = std::move(windows);

  // The asset table, boxed behind the shell's interface.
  std::unique_ptr<AssetSource> boxedAssets = std::make_unique<AssetTable>(std::move(assets));

  // Package metadata, the version parsed.
  auto version = semver::Version::parse(literals.version);
  // A version that is not semantic fails here, even though config.version already holds its text,
  // and everything built so far is discarded.
  if (!version) {
    return stop("the version " + quotedText(literals.version) +
                " is not a semantic version: " + version.error().text());
  }
  PackageMetadata metadata{
      .name = literals.name,
      .version = std::move(*version),
      .authors = "",
      .description = "Vaelt をデスクトップアプリとして開くための WebView シェル",
      .packageName = "vaelt-desktop"};

  // The permission table: manifests, then grants with their window patterns.
  auto permissions = buildPermissionTable(literals.grantWindowPattern);
  // A bad grant window pattern ends the build here, with the table's own message appended.
  if (!permissions) return stop("the permission table cannot be built: " + permissions.error());

  return AppContext{.config = std::move(config),
                    .packageMetadata = std::move(metadata),
                    .appIcon = std::nullopt,
                    .defaultWindowIcon = windowIcon(),
                    .permissionTable = std::move(*permissions),
                    .assets = std::move(boxedAssets),
                    .pluginGlobalScripts = std::nullopt};
}

std::expected<AppContext, ContextError> buildAppContext(AssetTable assets) {
  return tryBuildAppContext(std::move(assets), productLiterals());
}

}  // namespace vaelt::config
