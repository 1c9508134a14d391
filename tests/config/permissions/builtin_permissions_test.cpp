/*
 * Checks the permission table that buildPermissionTable produces from the built-in manifests: the
 * manifests and their entries, the default sets, the byte order of map keys, and the grants
 * collected in allowedCommands. The fixture builds one table before the suite's first test and
 * shares it through a static pointer, which it deletes after the last test; no test changes the
 * table, so the tests do not depend on their order. The helpers manifest and indexOf look up a
 * manifest by name and give an entry's position in key order. The two tests outside the fixture
 * build their own tables, one of them with a window pattern that does not compile.
 */
#include "config/permissions/builtin_permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vaelt::config {
namespace {

class BuiltinPermissions : public ::testing::Test {
 protected:
  // Runs once before the suite's first test. The result holds either the table or error text, and
  // that text is printed with the assertion's failure.
  static void SetUpTestSuite() {
    auto built = buildPermissionTable();
    ASSERT_TRUE(built.has_value()) << built.error();
    // The table is moved onto the heap and owned through table_ until TearDownTestSuite deletes
    // it.
    table_ = new PermissionTable(std::move(*built));
  }
  static void TearDownTestSuite() {
    delete table_;
    table_ = nullptr;
  }

  // A name missing from the manifests is reported as a failure that names it.
  static const PermissionManifest& manifest(std::string_view name) {
    const auto found = table_->manifests.find(name);
    EXPECT_NE(found, table_->manifests.end()) << name;
    return found->second;
  }

  // The position is counted from begin in the map's key order, so 0 is the first entry.
  // MapOrderIsByteOrder compares two entries' places with it.
  static std::size_t indexOf(const PermissionManifest& manifest, std::string_view identifier) {
    const auto found = manifest.permissions.find(identifier);
    EXPECT_NE(found, manifest.permissions.end()) << identifier;
    return static_cast<std::size_t>(std::distance(manifest.permissions.begin(), found));
  }

  // Non-null between SetUpTestSuite and TearDownTestSuite, and read by every fixture test.
  static PermissionTable* table_;
};

PermissionTable* BuiltinPermissions::table_ = nullptr;

// Walks the stored manifests in step with the cases, so a manifest in another place or under
// another name fails at the check on its name.
TEST_F(BuiltinPermissions, ManifestsInNameOrderWithTheirCountsAndEnds) {
  struct Case {
    std::string_view name;
    std::size_t permissions;
    std::string_view firstEntry;  // in map order; empty when there is none
    std::string_view lastEntry;
    // The number of identifiers in the manifest's default set.
    std::size_t defaultSet;
    std::string_view firstDefault;  // in stored order
    std::string_view lastDefault;
  };
  // The default set sizes of the nine core manifests (8, 4, 5, 22, 8, 1, 12, 4 and 28) add up to
  // 92, the number of grant keys checked further down.
  const std::vector<Case> cases = {
      {"core", 0, "", "", 9, "core:path:default", "core:tray:default"},
      {"core:app", 30, "allow-app-hide", "deny-version", 8, "allow-version",
       "allow-supports-multiple-windows"},
      {"core:event", 8, "allow-emit", "deny-unlisten", 4, "allow-listen", "allow-emit-to"},
      {"core:image", 10, "allow-from-bytes", "deny-size", 5, "allow-new", "allow-size"},
      {"core:menu", 44, "allow-append", "deny-text", 22, "allow-new", "allow-set-icon"},
      {"core:path", 16, "allow-basename", "deny-resolve-directory", 8, "allow-resolve-directory",
       "allow-is-absolute"},
      {"core:resources", 2, "allow-close", "deny-close", 1, "allow-close", "allow-close"},
      {"core:tray", 24, "allow-get-by-id", "deny-set-visible", 12, "allow-new",
       "allow-set-show-menu-on-left-click"},
      {"core:webview", 36, "allow-clear-all-browsing-data", "deny-webview-size", 4,
       "allow-get-all-webviews", "allow-internal-toggle-devtools"},
      {"core:window", 156, "allow-activity-name", "deny-unminimize", 28, "allow-get-all-windows",
       "allow-internal-toggle-maximize"},
      {"dialog", 10, "allow-ask", "deny-save", 3, "allow-message", "allow-open"},
      {"opener", 7, "allow-default-urls", "deny-reveal-item-in-dir", 3, "allow-open-url",
       "allow-default-urls"},
      {"updater", 8, "allow-check", "deny-install", 4, "allow-check", "allow-download-and-install"},
  };

  // Checked first, so that the stored iterator never runs past end inside the loop.
  ASSERT_EQ(table_->manifests.size(), cases.size());
  std::size_t total = 0;
  auto stored = table_->manifests.begin();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(stored->first, c.name);
    const PermissionManifest& m = stored->second;
    // Advanced right after its use, so that the next case meets the next manifest.
    ++stored;
    total += m.permissions.size();
    ASSERT_EQ(m.permissions.size(), c.permissions);
    // core has no entries, so begin and rbegin are read only when the count is positive.
    if (c.permissions > 0) {
      EXPECT_EQ(m.permissions.begin()->first, c.firstEntry);
      EXPECT_EQ(m.permissions.rbegin()->first, c.lastEntry);
    }
    ASSERT_TRUE(m.defaultSet.has_value());
    const std::vector<std::string>& ids = m.defaultSet->permissionIds;
    // Asserted before front and back are read; every case lists at least one default identifier.
    ASSERT_EQ(ids.size(), c.defaultSet);
    EXPECT_EQ(ids.front(), c.firstDefault);
    EXPECT_EQ(ids.back(), c.lastDefault);
    // Each default set keeps its own order, and every set of two or more
    // is out of alphabetical order.
    if (ids.size() > 1) {
      EXPECT_FALSE(std::ranges::is_sorted(ids));
    }
  }
  // 351 is the sum of the permissions column: 30+8+10+44+16+2+24+36+156+10+7+8, with core adding
  // 0.
  EXPECT_EQ(total, 351u);
}

// Covers every manifest in the table, not only the listed ones: the default set is named "default"
// with an empty description, there are no other sets and no attached JSON.
TEST_F(BuiltinPermissions, DefaultSetsAreNamedDefaultWithAPresentEmptyDescription) {
  for (const auto& [name, m] : table_->manifests) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(m.defaultSet.has_value());
    EXPECT_EQ(m.defaultSet->identifier, "default");
    EXPECT_EQ(m.defaultSet->description, "");
    EXPECT_TRUE(m.permissionSets.empty());
    EXPECT_FALSE(m.attachedJson.has_value());
  }
}

// core holds no entries of its own, only references to the default sets of the nine other core
// manifests.
TEST_F(BuiltinPermissions, CoreBundlesTheNineCoreDefaultSetsAndHoldsNoEntries) {
  const PermissionManifest& core = manifest("core");
  EXPECT_TRUE(core.permissions.empty());
  std::vector<std::string> named;
  for (const std::string& id : core.defaultSet->permissionIds) {
    ASSERT_TRUE(id.starts_with("core:") && id.ends_with(":default")) << id;
    // Strips the ":default" suffix: "core:path:default" becomes "core:path", and that name must be
    // a manifest.
    const std::string manifestName = id.substr(0, id.size() - std::string_view(":default").size());
    EXPECT_TRUE(table_->manifests.contains(manifestName)) << id;
    named.push_back(manifestName);
  }
  // Sorted because the default set keeps its own order, then compared with the nine names in byte
  // order.
  std::ranges::sort(named);
  EXPECT_EQ(named, (std::vector<std::string>{"core:app", "core:event", "core:image", "core:menu",
                                             "core:path", "core:resources", "core:tray",
                                             "core:webview", "core:window"}));
  // Set references are no permission identifiers.
  for (const auto& [name, m] : table_->manifests) {
    // A set reference such as "core:app:default" is a key in no manifest's entry map.
    EXPECT_FALSE(m.permissions.contains("core:app:default")) << name;
  }
}

// Every entry is "allow-"/"deny-" + its one command with "_" written "-",
// the command on its own side, no description, scope, platforms or revision;
// five entries break the rule and are checked as written.
TEST_F(BuiltinPermissions, EntriesFollowTheHyphenRuleExceptFive) {
  // An entry that is checked as written: its manifest, its identifier and its exact command lists.
  struct Exception {
    std::string_view manifest;
    std::string_view identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
  };
  // dialog's ask and confirm entries both name the command "message"; allow-default-urls names no
  // command and carries url scopes.
  const std::vector<Exception> exceptions = {
      {"dialog", "allow-ask", {"message"}, {}}, {"dialog", "allow-confirm", {"message"}, {}},
      {"dialog", "deny-ask", {}, {"message"}},  {"dialog", "deny-confirm", {}, {"message"}},
      {"opener", "allow-default-urls", {}, {}},
  };
  // Works on a copy and replaces every underscore: "set_title" becomes "set-title".
  const auto hyphenated = [](std::string text) {
    std::ranges::replace(text, '_', '-');
    return text;
  };

  // Counted, so that the last check shows each listed exception was met.
  std::size_t exceptionsSeen = 0;
  for (const auto& [name, m] : table_->manifests) {
    for (const auto& [id, entry] : m.permissions) {
      SCOPED_TRACE(name + " " + id);
      EXPECT_EQ(entry.identifier, id);
      EXPECT_FALSE(entry.description.has_value());
      EXPECT_FALSE(entry.scopeDeny.has_value());
      EXPECT_FALSE(entry.platforms.has_value());
      EXPECT_FALSE(entry.revision.has_value());
      const auto exception = std::ranges::find_if(
          exceptions, [&](const Exception& e) { return e.manifest == name && e.identifier == id; });
      if (exception != exceptions.end()) {
        ++exceptionsSeen;
        EXPECT_EQ(entry.commandsAllow, exception->allow);
        EXPECT_EQ(entry.commandsDeny, exception->deny);
        // Exceptions skip the rule checks, the counterpart check included, since there is no
        // deny-default-urls.
        continue;
      }
      // Among rule entries no allow scope is present.
      EXPECT_FALSE(entry.scopeAllow.has_value());
      const bool allow = id.starts_with("allow-");
      ASSERT_TRUE(allow || id.starts_with("deny-"));
      // The side that matches the prefix: commandsAllow for "allow-", commandsDeny for "deny-".
      const std::vector<std::string>& own = allow ? entry.commandsAllow : entry.commandsDeny;
      const std::vector<std::string>& other = allow ? entry.commandsDeny : entry.commandsAllow;
      ASSERT_EQ(own.size(), 1u);
      EXPECT_TRUE(other.empty());
      // For example, the command "set_title" on the allow side must give the identifier
      // "allow-set-title".
      EXPECT_EQ(id, (allow ? "allow-" : "deny-") + hyphenated(own.front()));
      // Every rule entry has its counterpart.
      const std::string counterpart = (allow ? "deny-" : "allow-") + hyphenated(own.front());
      // For example, "allow-set-title" needs "deny-set-title" in the same manifest.
      EXPECT_TRUE(m.permissions.contains(counterpart)) << counterpart;
    }
  }
  EXPECT_EQ(exceptionsSeen, exceptions.size());
}

TEST_F(BuiltinPermissions, DefaultUrlsCarriesFourUrlScopesAndNoDenyPair) {
  const PermissionManifest& opener = manifest("opener");
  const PermissionEntry& urls = opener.permissions.at("allow-default-urls");
  ASSERT_TRUE(urls.scopeAllow.has_value());
  // Four scope values, each with one "url" key, compared in their stored order.
  EXPECT_EQ(*urls.scopeAllow, (std::vector<ScopeValue>{{{"url", "mailto:*"}},
                                                       {{"url", "tel:*"}},
                                                       {{"url", "http://*"}},
                                                       {{"url", "https://*"}}}));
  EXPECT_FALSE(urls.scopeDeny.has_value());
  EXPECT_FALSE(opener.permissions.contains("deny-default-urls"));
}

// Positions follow byte comparison of the identifiers.
TEST_F(BuiltinPermissions, MapOrderIsByteOrder) {
  struct Case {
    std::string_view manifest;
    std::string_view identifier;
    std::size_t index;
  };
  // Since "allow-" sorts below "deny-", core:window's 156 entries split into allow- at 0 to 77 and
  // deny- at 78 to 155. In core:app, "allow-velor-version" comes before "allow-version" because
  // 'l' is below 'r', and the fifteen allow- entries fill 0 to 14.
  const std::vector<Case> cases = {
      // Allow- entries first, each half in command order.
      {"core:window", "allow-activity-name", 0}, {"core:window", "allow-unminimize", 77},
      {"core:window", "deny-activity-name", 78}, {"core:window", "deny-unminimize", 155},
      {"core:app", "allow-velor-version", 13},   {"core:app", "allow-version", 14},
      {"core:app", "deny-app-hide", 15},         {"opener", "allow-default-urls", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(indexOf(manifest(c.manifest), c.identifier), c.index)
        << c.manifest << " " << c.identifier;
  }

  // A shorter identifier before a longer one that begins with it; "-"
  // below every letter.
  struct Pair {
    std::string_view manifest;
    std::string_view before;
    std::string_view after;
  };
  // "allow-set-as-window-menu" comes before "allow-set-as-windows-menu-for-nsapp" because '-' is
  // below 's'. "allow-is-maximizable" comes before "allow-is-maximized" because 'a' is below 'e'.
  const std::vector<Pair> pairs = {
      {"core:event", "allow-emit", "allow-emit-to"},
      {"core:app", "allow-register-listener", "allow-remove-data-store"},
      {"core:app", "allow-remove-data-store", "allow-remove-listener"},
      {"core:menu", "allow-remove", "allow-remove-at"},
      {"core:menu", "allow-set-as-window-menu", "allow-set-as-windows-menu-for-nsapp"},
      {"core:tray", "allow-set-icon", "allow-set-icon-as-template"},
      {"core:tray", "allow-set-icon-as-template", "allow-set-icon-with-as-template"},
      {"core:webview", "allow-create-webview", "allow-create-webview-window"},
      {"core:window", "allow-is-maximizable", "allow-is-maximized"},
      {"core:window", "allow-set-size", "allow-set-size-constraints"},
      {"core:window", "allow-set-size-constraints", "allow-set-skip-taskbar"},
      {"core:window", "allow-set-title", "allow-set-title-bar-style"},
      {"updater", "allow-download", "allow-download-and-install"},
      {"updater", "allow-download-and-install", "allow-install"},
      {"opener", "allow-open-path", "allow-open-url"},
  };
  for (const Pair& p : pairs) {
    const PermissionManifest& m = manifest(p.manifest);
    EXPECT_LT(indexOf(m, p.before), indexOf(m, p.after)) << p.before << " / " << p.after;
  }
}

// Each manifest answers for its own identifiers only: no fall-back to
// another manifest, no spelling with underscores.
TEST_F(BuiltinPermissions, IdentifierLookups) {
  struct Case {
    std::string_view manifest;
    std::string_view identifier;
    std::optional<std::string_view> allows;  // nothing: no such entry
  };
  // Lookups use the exact key. "allow-set-title" exists in core:window and core:tray but not in
  // core:menu, and the underscore spelling "allow-set_title" finds nothing.
  const std::vector<Case> cases = {
      {"core:app", "allow-fetch-data-store-identifiers", "fetch_data_store_identifiers"},
      {"core:app", "allow-fetch_data_store_identifiers", std::nullopt},
      {"core:app", "allow-velor-version", "velor_version"},
      {"core:menu", "allow-set-as-windows-menu-for-nsapp", "set_as_windows_menu_for_nsapp"},
      {"core:window", "allow-set-visible-on-all-workspaces", "set_visible_on_all_workspaces"},
      {"core:window", "allow-set_title", std::nullopt},
      {"core:window", "allow-set-title", "set_title"},
      {"core:tray", "allow-set-title", "set_title"},
      {"core:menu", "allow-set-title", std::nullopt},
      // One identifier in several manifests: each entry names its own command.
      {"core:image", "allow-new", "new"},
      {"core:menu", "allow-new", "new"},
      {"core:resources", "allow-close", "close"},
      {"core:window", "allow-close", "close"},
      {"core:webview", "allow-close", std::nullopt},
      {"core:webview", "allow-webview-close", "webview_close"},
      {"core:webview", "allow-set-webview-position", "set_webview_position"},
      {"dialog", "allow-open", "open"},
      {"opener", "allow-open", std::nullopt},
      {"updater", "allow-install", "install"},
      {"dialog", "allow-install", std::nullopt},
      {"dialog", "allow-ask", "message"},
      {"dialog", "ask", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.manifest) + " " + std::string(c.identifier));
    const PermissionManifest& m = manifest(c.manifest);
    const auto found = m.permissions.find(c.identifier);
    // nullopt in the case means the key must be absent.
    if (!c.allows) {
      EXPECT_EQ(found, m.permissions.end());
      continue;
    }
    ASSERT_NE(found, m.permissions.end());
    // The entry's allow list must be exactly the one named command.
    EXPECT_EQ(found->second.commandsAllow, std::vector<std::string>{std::string(*c.allows)});
  }
  // Plugin names are no manifest names.
  EXPECT_FALSE(table_->manifests.contains("app"));
  EXPECT_FALSE(table_->manifests.contains("window"));
}

// Grant keys read "plugin:<plugin>|<command>", where the plugin is the core manifest's name
// without "core:" and the command keeps its underscores.
TEST_F(BuiltinPermissions, GrantsCoverNinePluginsInKeyOrder) {
  struct Case {
    std::string_view plugin;
    std::size_t keys;
    std::string_view first;
    std::string_view last;
  };
  const std::vector<Case> cases = {
      {"app", 8, "plugin:app|bundle_type", "plugin:app|version"},
      {"event", 4, "plugin:event|emit", "plugin:event|unlisten"},
      {"image", 5, "plugin:image|from_bytes", "plugin:image|size"},
      {"menu", 22, "plugin:menu|append", "plugin:menu|text"},
      {"path", 8, "plugin:path|basename", "plugin:path|resolve_directory"},
      {"resources", 1, "plugin:resources|close", "plugin:resources|close"},
      {"tray", 12, "plugin:tray|get_by_id", "plugin:tray|set_visible"},
      {"webview", 4, "plugin:webview|get_all_webviews", "plugin:webview|webview_size"},
      {"window", 28, "plugin:window|activity_name", "plugin:window|title"},
  };
  const auto& grants = table_->allowedCommands;
  // 92 is the sum of the keys column: 8+4+5+22+8+1+12+4+28.
  ASSERT_EQ(grants.size(), 92u);
  EXPECT_EQ(grants.begin()->first, "plugin:app|bundle_type");
  EXPECT_EQ(grants.rbegin()->first, "plugin:window|title");

  // The plugins follow one another in the order of the cases.
  auto key = grants.begin();
  // The key iterator is shared by all cases. Each case consumes one run of keys with its prefix,
  // so a plugin out of order leaves its run unconsumed and a later count fails.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.plugin);
    // The "|" stops one plugin's prefix from matching another plugin whose name starts with it.
    const std::string prefix = "plugin:" + std::string(c.plugin) + "|";
    std::vector<std::string> keys;
    for (; key != grants.end() && key->first.starts_with(prefix); ++key) keys.push_back(key->first);
    ASSERT_EQ(keys.size(), c.keys);
    EXPECT_EQ(keys.front(), c.first);
    EXPECT_EQ(keys.back(), c.last);
  }
  // Every key was consumed, so there are no grants outside the nine plugins.
  EXPECT_EQ(key, grants.end());
}

TEST_F(BuiltinPermissions, GrantKeysAreFifteenToFortyOneBytesInByteOrder) {
  std::vector<std::string> shortest;
  std::vector<std::string> longest;
  for (const auto& [key, grants] : table_->allowedCommands) {
    // Every byte is below 0x80, so all keys are ASCII.
    EXPECT_TRUE(
        std::ranges::all_of(key, [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    // "plugin:app|name" is 7+3+1+4 = 15 bytes. "plugin:menu|set_as_windows_menu_for_nsapp" is
    // 12+29 = 41 bytes.
    if (key.size() == 15) shortest.push_back(key);
    if (key.size() == 41) longest.push_back(key);
    EXPECT_GE(key.size(), 15u);
    EXPECT_LE(key.size(), 41u);
  }
  EXPECT_EQ(shortest, (std::vector<std::string>{"plugin:app|name", "plugin:menu|get",
                                                "plugin:menu|new", "plugin:tray|new"}));
  EXPECT_EQ(longest, std::vector<std::string>{"plugin:menu|set_as_windows_menu_for_nsapp"});

  // Each pair is adjacent in the map, and std::next checks that no key lies between them. The
  // first pair spans the boundary between the webview and window plugins.
  const std::vector<std::pair<std::string_view, std::string_view>> pairs = {
      {"plugin:webview|webview_size", "plugin:window|activity_name"},
      {"plugin:menu|remove", "plugin:menu|remove_at"},
      {"plugin:menu|set_as_window_menu", "plugin:menu|set_as_windows_menu_for_nsapp"},
      {"plugin:image|from_path", "plugin:image|new"},
  };
  const auto& grants = table_->allowedCommands;
  for (const auto& [before, after] : pairs) {
    const auto a = grants.find(before);
    const auto b = grants.find(after);
    ASSERT_NE(a, grants.end()) << before;
    ASSERT_NE(b, grants.end()) << after;
    EXPECT_EQ(std::next(a), b) << before << " / " << after;
  }
}

TEST_F(BuiltinPermissions, EveryKeyHoldsOneLocalGrantForTheWindowMain) {
  // The expected grant has one window pattern, "main", a local context and every other field left
  // at its default.
  CommandGrant expected;
  expected.windowPatterns.push_back(*glob::Pattern::compile("main"));
  expected.grantContext = LocalContext{};
  for (const auto& [key, grants] : table_->allowedCommands) {
    ASSERT_EQ(grants.size(), 1u) << key;
    EXPECT_EQ(grants.front(), expected) << key;
    // "main" has no wildcard, so it matches only a window labelled exactly "main".
    EXPECT_FALSE(grants.front().windowPatterns.front().hasWildcard()) << key;
  }
  EXPECT_TRUE(table_->deniedCommands.empty());
  EXPECT_TRUE(table_->commandScopes.empty());
  EXPECT_TRUE(table_->globalScopes.empty());
  EXPECT_TRUE(table_->commandScopeCache.empty());
  EXPECT_EQ(table_->globalScopeCache.size(), 0u);
  EXPECT_FALSE(table_->checkAppCommands);
}

// A key is present only when its command is in one of the core default sets. The other spellings
// show that lookups use the exact key.
TEST_F(BuiltinPermissions, OnlyTheCoreDefaultSetsHaveGrants) {
  const std::vector<std::pair<std::string_view, bool>> cases = {
      {"plugin:app|velor_version", true},
      {"plugin:app|identifier", true},
      {"plugin:menu|new", true},
      {"plugin:tray|new", true},
      {"plugin:image|new", true},
      {"plugin:menu|set_icon", true},
      {"plugin:tray|set_icon", true},
      {"plugin:menu|is_enabled", true},
      {"plugin:window|is_enabled", true},
      {"plugin:webview|webview_position", true},
      // In a manifest but in no default set.
      {"plugin:app|app_hide", false},
      {"plugin:window|set_title", false},
      {"plugin:window|close", false},
      {"plugin:window|start_dragging", false},
      {"plugin:webview|print", false},
      {"plugin:webview|set_webview_position", false},
      // Facilities whose default sets the grants do not reach.
      {"plugin:dialog|message", false},
      {"plugin:dialog|confirm", false},
      {"plugin:opener|open_url", false},
      {"plugin:updater|check", false},
      // Other spellings of a granted command.
      {"velor_version", false},
      {"plugin:core:app|velor_version", false},
      {"plugin:app|velor-version", false},
      {"plugin:App|velor_version", false},
  };
  for (const auto& [key, granted] : cases) {
    EXPECT_EQ(table_->allowedCommands.contains(key), granted) << key;
  }
}

// Two builds give equal tables and the same JSON text.
TEST(BuildPermissionTable, TwoBuildsAreEqual) {
  auto a = buildPermissionTable();
  auto b = buildPermissionTable();
  ASSERT_TRUE(a.has_value() && b.has_value());
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(toJson(*a).dump(), toJson(*b).dump());
}

TEST(BuildPermissionTable, AWindowPatternThatDoesNotCompileStopsTheBuild) {
  // The argument is the window pattern text for the grants. The error names
  // plugin:app|bundle_type, the smallest grant key, together with the pattern's compile error.
  const auto table = buildPermissionTable("[main");
  ASSERT_FALSE(table.has_value());
  EXPECT_EQ(table.error(),
            "window pattern \"[main\" of plugin:app|bundle_type does not compile: "
            "character set has no closing `]` at character 0");
}

}  // namespace
}  // namespace vaelt::config
