/*
 * Checks how command keys and plugin names are built, what assembling a permission table fills in,
 * how decoded scopes are cached and shared, and how a table is written as JSON. The ScopeLookups
 * fixture seeds one command scope under id 7, with an empty cache slot, and global scopes for two
 * plugins. Each decoder lambda counts its calls in decodes_, so a test can show that a scope was
 * decoded only once and that later lookups hand back the same object.
 */
#include "config/permissions/permission_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vaelt::config {
namespace {

TEST(CommandKey, PluginAndCommandNames) {
  // The key is "plugin:", then the plugin name, then "|", then the command name.
  EXPECT_EQ(commandKey("window", "title"), "plugin:window|title");
  // pluginName drops a leading "core:" before the key is built.
  EXPECT_EQ(commandKey(pluginName("core:menu"), "set_as_windows_menu_for_nsapp"),
            "plugin:menu|set_as_windows_menu_for_nsapp");
  // Only the exact "core:" prefix is dropped: "core" alone and "corex:app" stay whole, and names
  // without a prefix are returned unchanged.
  const std::vector<std::pair<std::string_view, std::string_view>> names = {
      {"core:app", "app"}, {"core:resources", "resources"}, {"opener", "opener"},
      {"core", "core"},    {"corex:app", "corex:app"},      {"dialog", "dialog"},
  };
  // The manifest name is streamed so that a failure shows which pair went wrong.
  for (const auto& [manifest, plugin] : names) EXPECT_EQ(pluginName(manifest), plugin) << manifest;
}

TEST(AssemblePermissionTable, LeavesDenialsScopesAndCachesEmpty) {
  TextMap<PermissionManifest> manifests;
  manifests["demo"].defaultSet = PermissionSet{"default", "", {"allow-run"}};
  TextMap<std::vector<CommandGrant>> allowed;
  // One default grant is enough to check that the map is copied as given.
  allowed["plugin:demo|run"] = {CommandGrant{}};
  const PermissionTable table = assemblePermissionTable(manifests, allowed);
  EXPECT_EQ(table.manifests, manifests);
  EXPECT_EQ(table.allowedCommands, allowed);
  EXPECT_TRUE(table.deniedCommands.empty());
  EXPECT_TRUE(table.commandScopes.empty());
  EXPECT_TRUE(table.globalScopes.empty());
  EXPECT_TRUE(table.commandScopeCache.empty());
  EXPECT_EQ(table.globalScopeCache.size(), 0u);
  EXPECT_FALSE(table.checkAppCommands);
}

struct UrlList {
  std::vector<std::string> urls;
};

// Collects the "url" entry of each allowed value, in order, and ignores the denied values.
UrlList urlsOf(const ResolvedScope& scope) {
  UrlList list;
  for (const ScopeValue& value : scope.allowed) list.urls.push_back(value.at("url"));
  return list;
}

class ScopeLookups : public ::testing::Test {
 protected:
  void SetUp() override {
    table_.commandScopes[7] = ResolvedScope{{{{"url", "https://a.test/*"}}}, {}};
    // Creates an empty cache slot for id 7, and the decoded lookup fills it: the test below finds
    // exactly one entry in it afterwards.
    table_.commandScopeCache.try_emplace(7);
    table_.globalScopes["demo"] = ResolvedScope{{{{"url", "mailto:*"}}}, {}};
    table_.globalScopes["other"] = ResolvedScope{{{{"url", "tel:*"}}}, {}};
  }
  PermissionTable table_;
  // Counts the decoder calls made by a test's lambdas.
  int decodes_ = 0;
};

TEST_F(ScopeLookups, CommandScopeIsDecodedOnceAndShared) {
  const auto decode = [&](const ResolvedScope& scope) {
    ++decodes_;
    return urlsOf(scope);
  };
  const auto first = table_.decodedCommandScope<UrlList>(7, decode);
  // This second lookup must return the same pointer without running the decoder again.
  const auto second = table_.decodedCommandScope<UrlList>(7, decode);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first->urls, std::vector<std::string>{"https://a.test/*"});
  EXPECT_EQ(decodes_, 1);
  // Id 8 has neither a scope nor a cache slot, so both the decoded lookup and the plain lookup
  // give nullptr.
  EXPECT_EQ(table_.decodedCommandScope<UrlList>(8, decode), nullptr);
  EXPECT_EQ(table_.commandScope(8), nullptr);
  EXPECT_EQ(table_.commandScopeCache.at(7).size(), 1u);
}

// The global cache serves every plugin; a decoded type is kept per plugin,
// so one plugin's scope is never handed to another.
TEST_F(ScopeLookups, GlobalScopesOfTwoPluginsStayApartInTheOneCache) {
  const auto decode = [&](const ResolvedScope& scope) {
    ++decodes_;
    return urlsOf(scope);
  };
  const auto demo = table_.decodedGlobalScope<UrlList>("demo", decode);
  const auto other = table_.decodedGlobalScope<UrlList>("other", decode);
  ASSERT_NE(demo, nullptr);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(demo->urls, std::vector<std::string>{"mailto:*"});
  EXPECT_EQ(other->urls, std::vector<std::string>{"tel:*"});
  EXPECT_EQ(table_.decodedGlobalScope<UrlList>("demo", decode), demo);
  // There are two decodes, one each for demo and other; the third lookup of demo reused the first
  // object.
  EXPECT_EQ(decodes_, 2);
  EXPECT_EQ(table_.decodedGlobalScope<UrlList>("missing", decode), nullptr);
  // Another decoded type of the same scope is a separate object.
  const auto count = table_.decodedGlobalScope<std::size_t>(
      "demo", [](const ResolvedScope& scope) { return scope.allowed.size(); });
  EXPECT_EQ(*count, 1u);
  // Three entries: a UrlList for demo, a UrlList for other, and a size_t for demo.
  EXPECT_EQ(table_.globalScopeCache.size(), 3u);
}

TEST_F(ScopeLookups, MovingTheTableKeepsTheDecodedScopes) {
  // urlsOf is passed directly as the decoder.
  const auto before = table_.decodedCommandScope<UrlList>(7, urlsOf);
  PermissionTable moved = std::move(table_);
  EXPECT_EQ(moved.decodedCommandScope<UrlList>(7,
                                               [&](const ResolvedScope&) {
                                                 ++decodes_;
                                                 return UrlList{};
                                               }),
            before);
  // The decoder passed after the move never ran, so the cached object moved with the table and was
  // not rebuilt.
  EXPECT_EQ(decodes_, 0);
}

TEST(PermissionTableJson, WritesPresentValuesAndLeavesOutAbsentOnes) {
  PermissionTable table;
  PermissionManifest& demo = table.manifests["demo"];
  demo.defaultSet = PermissionSet{"default", "", {"allow-run"}};
  PermissionEntry run;
  run.identifier = "allow-run";
  run.commandsAllow = {"run"};
  demo.permissions["allow-run"] = run;
  PermissionEntry urls;
  urls.identifier = "allow-urls";
  urls.scopeAllow = std::vector<ScopeValue>{{{"url", "tel:*"}}};
  urls.revision = 3;
  demo.permissions["allow-urls"] = urls;

  CommandGrant local;
  // A window pattern is written out as its source text, as "main" in the JSON below.
  local.windowPatterns.push_back(*glob::Pattern::compile("main"));
  CommandGrant remote;
  remote.scopeId = 12;
  remote.webviewPatterns.push_back(*glob::Pattern::compile("panel-*"));
  remote.grantContext = *RemoteContext::make("https://*.test/*");
  table.allowedCommands["plugin:demo|run"] = {local, remote};
  table.commandScopes[12] = ResolvedScope{{}, {"x"}};
  table.commandScopeCache.try_emplace(12);
  table.checkAppCommands = true;

  // Unset optional fields (scopeAllow, revision, scopeId) are left out, while empty lists are
  // written as []. A default grant context is the string "local" and a remote one is an object.
  // Scopes and cache slots keyed by number become arrays of objects carrying a "key". A cache is
  // written only as its count of decoded objects, which is 0 here because nothing was looked up.
  EXPECT_EQ(toJson(table), nlohmann::json::parse(R"({
    "manifests": {
      "demo": {
        "defaultSet": {"identifier": "default", "description": "", "permissionIds": ["allow-run"]},
        "permissions": {
          "allow-run": {"identifier": "allow-run", "commandsAllow": ["run"], "commandsDeny": []},
          "allow-urls": {"identifier": "allow-urls", "commandsAllow": [], "commandsDeny": [],
                         "scopeAllow": [{"url": "tel:*"}], "revision": 3}
        },
        "permissionSets": {}
      }
    },
    "allowedCommands": {
      "plugin:demo|run": [
        {"windowPatterns": ["main"], "webviewPatterns": [], "grantContext": "local"},
        {"scopeId": 12, "windowPatterns": [], "webviewPatterns": ["panel-*"],
         "grantContext": {"remote": "https://*.test/*"}}
      ]
    },
    "deniedCommands": {},
    "commandScopes": [{"key": 12, "scope": {"allowed": [], "denied": ["x"]}}],
    "globalScopes": {},
    "commandScopeCache": [{"key": 12, "decoded": 0}],
    "globalScopeCache": {"decoded": 0},
    "checkAppCommands": true
  })"));
}

}  // namespace
}  // namespace vaelt::config
