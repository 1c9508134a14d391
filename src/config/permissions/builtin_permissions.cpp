/*
 * Turns fixed tables of command names into permission manifests, then into the program's grant
 * table. Each ManifestData row becomes one PermissionManifest: an allow- and a deny- entry for
 * each command, its default set copied as written, and any extra entries. grantedKeys then follows
 * the default set of "core" through the sets it names and turns each allow- entry it reaches into
 * a plugin command key. buildPermissionTable gives each key one local grant limited by a window
 * pattern, then passes the manifests and the grants to assemblePermissionTable.
 */
#include "config/permissions/builtin_permissions.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

namespace vaelt::config {
namespace {

using Names = std::span<const std::string_view>;

// A permission that the allow-/deny- rule does not give.
struct ExtraPermission {
  std::string_view identifier;
  std::string_view allows;  // empty: allows nothing
  std::string_view denies;  // empty: denies nothing
  Names urlScopes;          // the "url" of each allowed scope object; none: no scope
};

// One row per manifest: its name, the commands that get generated allow-/deny- pairs, the
// identifiers of its default set, and entries added as written. The spans point into the constant
// arrays in this file.
struct ManifestData {
  std::string_view name;
  Names commands;  // each gives "allow-" and "deny-" entries, "_" written "-"
  Names defaultSet;
  std::span<const ExtraPermission> extra;
};

// ---- core ----
constexpr std::string_view kCoreDefault[] = {
    "core:path:default",      "core:event:default", "core:window:default",
    "core:webview:default",   "core:app:default",   "core:image:default",
    "core:resources:default", "core:menu:default",  "core:tray:default",
};

// ---- core:app ----
constexpr std::string_view kAppCommands[] = {
    "app_hide",
    "app_show",
    "bundle_type",
    "default_window_icon",
    "fetch_data_store_identifiers",
    "identifier",
    "name",
    "register_listener",
    "remove_data_store",
    "remove_listener",
    "set_app_theme",
    "set_dock_visibility",
    "supports_multiple_windows",
    "velor_version",
    "version",
};
// Default sets name entry identifiers, not commands. Each one must be an allow- entry that
// buildManifest creates for a single command, e.g. "allow-velor-version" for "velor_version", or
// grantedKeys fails. This set holds 8 of the 15 app commands.
constexpr std::string_view kAppDefault[] = {
    "allow-version",         "allow-name",
    "allow-velor-version",   "allow-identifier",
    "allow-bundle-type",     "allow-register-listener",
    "allow-remove-listener", "allow-supports-multiple-windows",
};

// ---- core:event ----
constexpr std::string_view kEventCommands[] = {"emit", "emit_to", "listen", "unlisten"};
// Lists the allow- entry of each event command. The order does not matter, because grantedKeys
// sorts the keys.
constexpr std::string_view kEventDefault[] = {
    "allow-listen",
    "allow-unlisten",
    "allow-emit",
    "allow-emit-to",
};

// ---- core:image ----
constexpr std::string_view kImageCommands[] = {"from_bytes", "from_path", "new", "rgba", "size"};
constexpr std::string_view kImageDefault[] = {
    "allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size",
};

// ---- core:menu ----
constexpr std::string_view kMenuCommands[] = {
    "append",
    "create_default",
    "get",
    "insert",
    "is_checked",
    "is_enabled",
    "items",
    "new",
    "popup",
    "prepend",
    "remove",
    "remove_at",
    "set_accelerator",
    "set_as_app_menu",
    "set_as_help_menu_for_nsapp",
    "set_as_window_menu",
    "set_as_windows_menu_for_nsapp",
    "set_checked",
    "set_enabled",
    "set_icon",
    "set_text",
    "text",
};
// Covers each menu command. "allow-new" appears here and in image and tray, yet it gives three
// distinct keys: plugin:menu|new, plugin:image|new and plugin:tray|new.
constexpr std::string_view kMenuDefault[] = {
    "allow-new",
    "allow-append",
    "allow-prepend",
    "allow-insert",
    "allow-remove",
    "allow-remove-at",
    "allow-items",
    "allow-get",
    "allow-popup",
    "allow-create-default",
    "allow-set-as-app-menu",
    "allow-set-as-window-menu",
    "allow-text",
    "allow-set-text",
    "allow-is-enabled",
    "allow-set-enabled",
    "allow-set-accelerator",
    "allow-set-as-windows-menu-for-nsapp",
    "allow-set-as-help-menu-for-nsapp",
    "allow-is-checked",
    "allow-set-checked",
    "allow-set-icon",
};

// ---- core:path ----
constexpr std::string_view kPathCommands[] = {
    "basename", "dirname",   "extname", "is_absolute",
    "join",     "normalize", "resolve", "resolve_directory",
};
constexpr std::string_view kPathDefault[] = {
    "allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join",
    "allow-dirname",           "allow-extname", "allow-basename",  "allow-is-absolute",
};

// ---- core:resources ----
constexpr std::string_view kResourcesCommands[] = {"close"};
constexpr std::string_view kResourcesDefault[] = {"allow-close"};

// ---- core:tray ----
constexpr std::string_view kTrayCommands[] = {
    "get_by_id",
    "new",
    "remove_by_id",
    "set_icon",
    "set_icon_as_template",
    "set_icon_with_as_template",
    "set_menu",
    "set_show_menu_on_left_click",
    "set_temp_dir_path",
    "set_title",
    "set_tooltip",
    "set_visible",
};
constexpr std::string_view kTrayDefault[] = {
    "allow-new",
    "allow-get-by-id",
    "allow-remove-by-id",
    "allow-set-icon",
    "allow-set-menu",
    "allow-set-tooltip",
    "allow-set-title",
    "allow-set-visible",
    "allow-set-temp-dir-path",
    "allow-set-icon-as-template",
    "allow-set-icon-with-as-template",
    "allow-set-show-menu-on-left-click",
};

// ---- core:webview ----
constexpr std::string_view kWebviewCommands[] = {
    "clear_all_browsing_data",
    "create_webview",
    "create_webview_window",
    "get_all_webviews",
    "internal_toggle_devtools",
    "print",
    "reparent",
    "set_webview_auto_resize",
    "set_webview_background_color",
    "set_webview_focus",
    "set_webview_position",
    "set_webview_size",
    "set_webview_zoom",
    "webview_close",
    "webview_hide",
    "webview_position",
    "webview_show",
    "webview_size",
};
// Only 4 of the webview commands are granted by default. The others still get their allow- and
// deny- entries, but no grant.
constexpr std::string_view kWebviewDefault[] = {
    "allow-get-all-webviews",
    "allow-webview-position",
    "allow-webview-size",
    "allow-internal-toggle-devtools",
};

// ---- core:window ----
constexpr std::string_view kWindowCommands[] = {
    "activity_name",
    "available_monitors",
    "center",
    "close",
    "create",
    "current_monitor",
    "cursor_position",
    "destroy",
    "get_all_windows",
    "hide",
    "inner_position",
    "inner_size",
    "internal_toggle_maximize",
    "is_always_on_top",
    "is_closable",
    "is_decorated",
    "is_enabled",
    "is_focused",
    "is_fullscreen",
    "is_maximizable",
    "is_maximized",
    "is_minimizable",
    "is_minimized",
    "is_resizable",
    "is_visible",
    "maximize",
    "minimize",
    "monitor_from_point",
    "outer_position",
    "outer_size",
    "primary_monitor",
    "request_user_attention",
    "scale_factor",
    "scene_identifier",
    "set_always_on_bottom",
    "set_always_on_top",
    "set_background_color",
    "set_badge_count",
    "set_badge_label",
    "set_closable",
    "set_content_protected",
    "set_cursor_grab",
    "set_cursor_icon",
    "set_cursor_position",
    "set_cursor_visible",
    "set_decorations",
    "set_effects",
    "set_enabled",
    "set_focus",
    "set_focusable",
    "set_fullscreen",
    "set_icon",
    "set_ignore_cursor_events",
    "set_max_size",
    "set_maximizable",
    "set_min_size",
    "set_minimizable",
    "set_overlay_icon",
    "set_position",
    "set_progress_bar",
    "set_resizable",
    "set_shadow",
    "set_simple_fullscreen",
    "set_size",
    "set_size_constraints",
    "set_skip_taskbar",
    "set_theme",
    "set_title",
    "set_title_bar_style",
    "set_visible_on_all_workspaces",
    "show",
    "start_dragging",
    "start_resize_dragging",
    "theme",
    "title",
    "toggle_maximize",
    "unmaximize",
    "unminimize",
};
// Mostly the window's query commands, plus internal_toggle_maximize. Setters such as set_title are
// left without a grant.
constexpr std::string_view kWindowDefault[] = {
    "allow-get-all-windows",    "allow-scale-factor",
    "allow-inner-position",     "allow-outer-position",
    "allow-inner-size",         "allow-outer-size",
    "allow-is-fullscreen",      "allow-is-minimized",
    "allow-is-maximized",       "allow-is-focused",
    "allow-is-decorated",       "allow-is-resizable",
    "allow-is-maximizable",     "allow-is-minimizable",
    "allow-is-closable",        "allow-is-visible",
    "allow-is-enabled",         "allow-title",
    "allow-current-monitor",    "allow-primary-monitor",
    "allow-monitor-from-point", "allow-available-monitors",
    "allow-cursor-position",    "allow-theme",
    "allow-is-always-on-top",   "allow-activity-name",
    "allow-scene-identifier",   "allow-internal-toggle-maximize",
};

// ---- dialog ----
constexpr std::string_view kDialogCommands[] = {"message", "open", "save"};
// The dialog, opener and updater defaults are built but never followed. grantedKeys walks only the
// sets that core's default set names, and all of those are core: manifests.
constexpr std::string_view kDialogDefault[] = {"allow-message", "allow-save", "allow-open"};
// Asking and confirming are kinds of message box: their permissions name the
// command "message", and there is no command "ask" or "confirm".
constexpr ExtraPermission kDialogExtra[] = {
    {"allow-ask", "message", "", {}},
    {"allow-confirm", "message", "", {}},
    {"deny-ask", "", "message", {}},
    {"deny-confirm", "", "message", {}},
};

// ---- opener ----
constexpr std::string_view kOpenerCommands[] = {"open_path", "open_url", "reveal_item_in_dir"};
// allow-default-urls allows no command. If this set were reached from core's default set,
// grantedKeys would reject it for not allowing exactly one command.
constexpr std::string_view kOpenerDefault[] = {
    "allow-open-url",
    "allow-reveal-item-in-dir",
    "allow-default-urls",
};
constexpr std::string_view kDefaultUrls[] = {"mailto:*", "tel:*", "http://*", "https://*"};
// Names no command: it only widens the URLs that open_url accepts.
constexpr ExtraPermission kOpenerExtra[] = {
    {"allow-default-urls", "", "", kDefaultUrls},
};

// ---- updater ----
constexpr std::string_view kUpdaterCommands[] = {
    "check",
    "download",
    "download_and_install",
    "install",
};
constexpr std::string_view kUpdaterDefault[] = {
    "allow-check",
    "allow-download",
    "allow-install",
    "allow-download-and-install",
};

// In name order, the order in which they are built.
constexpr ManifestData kManifests[] = {
    {"core", {}, kCoreDefault, {}},
    {"core:app", kAppCommands, kAppDefault, {}},
    {"core:event", kEventCommands, kEventDefault, {}},
    {"core:image", kImageCommands, kImageDefault, {}},
    {"core:menu", kMenuCommands, kMenuDefault, {}},
    {"core:path", kPathCommands, kPathDefault, {}},
    {"core:resources", kResourcesCommands, kResourcesDefault, {}},
    {"core:tray", kTrayCommands, kTrayDefault, {}},
    {"core:webview", kWebviewCommands, kWebviewDefault, {}},
    {"core:window", kWindowCommands, kWindowDefault, {}},
    {"dialog", kDialogCommands, kDialogDefault, kDialogExtra},
    {"opener", kOpenerCommands, kOpenerDefault, kOpenerExtra},
    {"updater", kUpdaterCommands, kUpdaterDefault, {}},
};

// The manifest whose default set the grants realise.
constexpr std::string_view kGrantRoot = "core";

// Copies the borrowed names into strings that the manifest owns.
std::vector<std::string> owned(Names names) { return {names.begin(), names.end()}; }

// Example: ("deny-", "remove_at") gives "deny-remove-at". The replace runs over the whole text,
// but only the command part has underscores, since the prefixes contain none.
std::string identifierFor(std::string_view prefix, std::string_view command) {
  std::string identifier(prefix);
  identifier.append(command);
  std::ranges::replace(identifier, '_', '-');
  return identifier;
}

PermissionEntry entryOf(std::string identifier) {
  PermissionEntry entry;
  entry.identifier = std::move(identifier);
  return entry;
}

// The generated pairs go in first and the extras after. Since both use insert_or_assign, an extra
// with the same identifier as a generated entry would replace it.
PermissionManifest buildManifest(const ManifestData& data) {
  PermissionManifest manifest;
  manifest.defaultSet = PermissionSet{"default", "", owned(data.defaultSet)};
  for (const std::string_view command : data.commands) {
    PermissionEntry allow = entryOf(identifierFor("allow-", command));
    // The entry keeps the command's own spelling with underscores, e.g. "remove_at", and that
    // spelling is what ends up in the command key.
    allow.commandsAllow.emplace_back(command);
    manifest.permissions.insert_or_assign(allow.identifier, std::move(allow));
    PermissionEntry deny = entryOf(identifierFor("deny-", command));
    deny.commandsDeny.emplace_back(command);
    manifest.permissions.insert_or_assign(deny.identifier, std::move(deny));
  }
  for (const ExtraPermission& extra : data.extra) {
    PermissionEntry entry = entryOf(std::string(extra.identifier));
    if (!extra.allows.empty()) entry.commandsAllow.emplace_back(extra.allows);
    if (!extra.denies.empty()) entry.commandsDeny.emplace_back(extra.denies);
    // When there are no URLs, scopeAllow stays unset rather than empty, so entryJson leaves it
    // out. For allow-default-urls it holds four objects, one for each pattern in kDefaultUrls.
    if (!extra.urlScopes.empty()) {
      entry.scopeAllow.emplace();
      for (const std::string_view url : extra.urlScopes) {
        entry.scopeAllow->push_back(ScopeValue{{"url", url}});
      }
    }
    manifest.permissions.insert_or_assign(entry.identifier, std::move(entry));
  }
  return manifest;
}

// The set that `reference` names: "<manifest>:<set>", where the set
// "default" is the manifest's default set.
const PermissionSet* referencedSet(const TextMap<PermissionManifest>& manifests,
                                   std::string_view reference, std::string& manifestName) {
  // Uses rfind, not find, because manifest names contain ':' themselves: "core:window:default"
  // must split at its last colon into manifest "core:window" and set "default".
  const std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return nullptr;
  const auto manifest = manifests.find(reference.substr(0, colon));
  if (manifest == manifests.end()) return nullptr;
  manifestName = manifest->first;
  const std::string_view setName = reference.substr(colon + 1);
  // The name "default" is served from defaultSet, never looked up in permissionSets. It gives null
  // if the manifest has no default set.
  if (setName == "default") {
    return manifest->second.defaultSet ? &*manifest->second.defaultSet : nullptr;
  }
  const auto set = manifest->second.permissionSets.find(setName);
  return set == manifest->second.permissionSets.end() ? nullptr : &set->second;
}

// The command keys that the default set of the root manifest reaches: for
// each set it names, the one command of each allow- entry in that set.
std::expected<std::vector<CommandKey>, std::string> grantedKeys(
    const TextMap<PermissionManifest>& manifests) {
  // Neither dereference can miss here. kManifests includes "core", which buildPermissionTable
  // inserts before calling this, and buildManifest always sets a default set.
  const PermissionManifest& root = manifests.find(kGrantRoot)->second;
  std::vector<CommandKey> keys;
  for (const std::string& reference : root.defaultSet->permissionIds) {
    std::string manifestName;
    // manifestName comes back filled in, so the entries are looked up in the manifest that the
    // reference named, not in core.
    const PermissionSet* set = referencedSet(manifests, reference, manifestName);
    if (set == nullptr) return std::unexpected("no permission set " + reference);
    const PermissionManifest& manifest = manifests.find(manifestName)->second;
    for (const std::string& identifier : set->permissionIds) {
      const auto entry = manifest.permissions.find(identifier);
      // Each identifier must name an entry that allows exactly one command and denies none, as the
      // generated allow- entries do. A deny- entry or allow-default-urls would stop the whole
      // build with this message.
      if (entry == manifest.permissions.end() || entry->second.commandsAllow.size() != 1 ||
          !entry->second.commandsDeny.empty()) {
        return std::unexpected("permission " + manifestName + ":" + identifier +
                               " does not allow exactly one command");
      }
      // Example: reference "core:path:default" reaches "allow-is-absolute". Its one command
      // "is_absolute", under plugin name "path", gives the key "plugin:path|is_absolute".
      keys.push_back(commandKey(pluginName(manifestName), entry->second.commandsAllow.front()));
    }
  }
  // Sorting makes the grant order independent of the order of the default lists and of core's
  // references.
  std::ranges::sort(keys);
  return keys;
}

}  // namespace

std::expected<PermissionTable, std::string> buildPermissionTable() {
  return buildPermissionTable(kGrantedWindowPattern);
}

std::expected<PermissionTable, std::string> buildPermissionTable(std::string_view windowPattern) {
  TextMap<PermissionManifest> manifests;
  // Manifests are inserted in kManifests order. If a name were repeated, only the later manifest
  // would be kept.
  for (const ManifestData& data : kManifests) {
    manifests.insert_or_assign(std::string(data.name), buildManifest(data));
  }

  // A failure to resolve the default sets is passed on unchanged, before any pattern is compiled.
  auto keys = grantedKeys(manifests);
  if (!keys) return std::unexpected(std::move(keys.error()));
  TextMap<std::vector<CommandGrant>> allowed;
  for (CommandKey& key : *keys) {
    // Each grant compiles and owns its own pattern.
    auto pattern = glob::Pattern::compile(windowPattern);
    // A pattern that does not compile fails on the first key in sorted order, so the message names
    // that key.
    if (!pattern) {
      return std::unexpected("window pattern \"" + std::string(windowPattern) + "\" of " + key +
                             " does not compile: " + pattern.error().text());
    }
    CommandGrant grant;
    grant.windowPatterns.push_back(std::move(*pattern));
    // LocalContext limits the grant to pages the shell serves itself. In contextMatches, a remote
    // page never matches it.
    grant.grantContext = LocalContext{};
    std::vector<CommandGrant> grants;
    grants.push_back(std::move(grant));
    // Each key gets a list holding exactly one grant. Because of insert_or_assign, a key reached
    // twice would still end up with a single one-grant list.
    allowed.insert_or_assign(std::move(key), std::move(grants));
  }
  // Nothing here adds denials or scopes; only the manifests and the allowed grants go into the
  // table.
  return assemblePermissionTable(std::move(manifests), std::move(allowed));
}

}  // namespace vaelt::config
