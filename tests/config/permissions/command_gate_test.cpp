#include "config/permissions/command_gate.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "config/permissions/builtin_permissions.hpp"

namespace vaelt::config {
namespace {

const Origin kLocal = LocalOrigin{};
const Origin kService = RemoteOrigin{"https://vaelt.jp/dashboard"};

struct GateCase {
  std::string_view command;
  std::string_view window;
  std::string_view webview;
  Origin origin;
  // How many grants come with a passed command; -1: refused.
  int grants;
};

void expectGate(const PermissionTable& table, const std::vector<GateCase>& cases) {
  for (const GateCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " window \"" + std::string(c.window) + "\" webview \"" +
                 std::string(c.webview) + "\" " +
                 (std::holds_alternative<LocalOrigin>(c.origin)
                      ? std::string("local")
                      : std::get<RemoteOrigin>(c.origin).url));
    const auto result = resolveCommand(table, {c.command, c.window, c.webview, c.origin});
    if (c.grants < 0) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), "Command " + std::string(c.command) + " not allowed by ACL");
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(result->grants.size(), static_cast<std::size_t>(c.grants));
    }
  }
}

TEST(CommandGate, TheProgramsTable) {
  const auto table = buildPermissionTable();
  ASSERT_TRUE(table.has_value()) << table.error();
  expectGate(*table,
             {
                 {"plugin:window|title", "main", "main", kLocal, 1},
                 {"plugin:app|velor_version", "main", "main", kLocal, 1},
                 // The web view's label does not matter: the grants name windows only.
                 {"plugin:window|title", "main", "another", kLocal, 1},
                 {"plugin:window|title", "another", "main", kLocal, -1},
                 // The window label "main" exactly.
                 {"plugin:window|title", "Main", "Main", kLocal, -1},
                 {"plugin:window|title", "main2", "main2", kLocal, -1},
                 {"plugin:window|title", "mai", "mai", kLocal, -1},
                 {"plugin:window|title", "", "", kLocal, -1},
                 // The service's pages are remote: refused, granted commands included.
                 {"plugin:window|title", "main", "main", kService, -1},
                 {"plugin:app|version", "main", "main", RemoteOrigin{"https://acme.vaelt.jp/"}, -1},
                 // Permissions that exist but are in no default set.
                 {"plugin:window|set_title", "main", "main", kLocal, -1},
                 {"plugin:webview|print", "main", "main", kLocal, -1},
                 // The dialog facility's alert and confirm, and the other facilities.
                 {"plugin:dialog|message", "main", "main", kLocal, -1},
                 {"plugin:dialog|confirm", "main", "main", kLocal, -1},
                 {"plugin:opener|open_url", "main", "main", kLocal, -1},
                 {"plugin:updater|check", "main", "main", kLocal, -1},
                 {"plugin:core:app|version", "main", "main", kLocal, -1},
                 {"plugin:", "main", "main", kLocal, -1},
                 // Application commands: free for local pages, refused for remote ones.
                 {"save_draft", "main", "main", kLocal, 0},
                 {"save_draft", "other", "other", kLocal, 0},
                 {"save_draft", "main", "main", kService, -1},
                 {"", "main", "main", kService, -1},
                 // The channel fetch passes without a grant, from anywhere.
                 {kChannelFetchCommand, "main", "main", kLocal, 0},
                 {kChannelFetchCommand, "main", "main", kService, 0},
             });
}

TEST(CommandGate, RefusalTextNamesTheCommand) {
  const auto table = buildPermissionTable();
  ASSERT_TRUE(table.has_value());
  const auto result = resolveCommand(*table, {"plugin:window|title", "main", "main", kService});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Command plugin:window|title not allowed by ACL");
}

// A table with what the program's own lacks: several grants per command,
// web-view patterns, remote grants, denials, scope names and checked
// application commands.
class CommandGateContract : public ::testing::Test {
 protected:
  static glob::Pattern pattern(std::string_view text) { return *glob::Pattern::compile(text); }

  static CommandGrant grant(std::vector<std::string_view> windows,
                            std::vector<std::string_view> webviews, GrantContext context,
                            std::optional<ScopeKey> scope = std::nullopt) {
    CommandGrant g;
    for (auto w : windows) g.windowPatterns.push_back(pattern(w));
    for (auto w : webviews) g.webviewPatterns.push_back(pattern(w));
    g.grantContext = std::move(context);
    g.scopeId = scope;
    return g;
  }

  static RemoteContext remote(std::string_view urlPattern) {
    return *RemoteContext::make(urlPattern);
  }

  void SetUp() override {
    run_ = {
        grant({"win-*"}, {}, LocalContext{}, 1),
        grant({"main"}, {}, remote("https://*.example.test/*"), 2),
        grant({"none"}, {"panel"}, LocalContext{}, 3),
    };
    table_.allowedCommands["plugin:demo|run"] = run_;
    table_.allowedCommands["plugin:demo|stop"] = {
        grant({"**"}, {}, LocalContext{}),
        grant({"**"}, {}, remote("https://*")),
    };
    // The denial names another window, yet refuses by origin alone.
    table_.deniedCommands["plugin:demo|stop"] = {grant({"elsewhere"}, {}, LocalContext{})};
    table_.allowedCommands["granted_app_command"] = {grant({"main"}, {}, LocalContext{})};
  }

  PermissionTable table_;
  std::vector<CommandGrant> run_;
};

TEST_F(CommandGateContract, KeepsEveryAdmittingGrantInListOrder) {
  const auto both = resolveCommand(table_, {"plugin:demo|run", "win-2", "panel", kLocal});
  ASSERT_TRUE(both.has_value());
  EXPECT_EQ(both->grants, (std::vector<CommandGrant>{run_[0], run_[2]}));

  const auto remoteOnly = resolveCommand(
      table_, {"plugin:demo|run", "main", "x", RemoteOrigin{"https://a.example.test/page"}});
  ASSERT_TRUE(remoteOnly.has_value());
  EXPECT_EQ(remoteOnly->grants, std::vector<CommandGrant>{run_[1]});
}

TEST_F(CommandGateContract, ContextsLabelsAndDenials) {
  expectGate(
      table_,
      {
          // A web-view pattern admits when the window's does not.
          {"plugin:demo|run", "none", "panel", kLocal, 1},
          {"plugin:demo|run", "other", "panel", kLocal, 1},
          {"plugin:demo|run", "other", "Panel", kLocal, -1},
          // A remote grant needs a remote page whose URL its pattern covers.
          {"plugin:demo|run", "main", "x", RemoteOrigin{"https://a.b.example.test/deep/page"}, 1},
          {"plugin:demo|run", "main", "x", RemoteOrigin{"https://example.test/page"}, -1},
          {"plugin:demo|run", "main", "x", RemoteOrigin{"http://a.example.test/page"}, -1},
          {"plugin:demo|run", "main", "x", kLocal, -1},
          // A local grant never admits a remote page, whatever its labels.
          {"plugin:demo|run", "win-1", "x", RemoteOrigin{"https://a.example.test/"}, -1},
          // Denied locally before the allowed grants are looked at; the remote
          // pages are not denied.
          {"plugin:demo|stop", "main", "main", kLocal, -1},
          {"plugin:demo|stop", "main", "main", RemoteOrigin{"https://x.test/"}, 1},
      });
}

TEST_F(CommandGateContract, CheckedApplicationCommandsNeedAGrant) {
  table_.checkAppCommands = true;
  expectGate(table_, {
                         {"granted_app_command", "main", "main", kLocal, 1},
                         {"granted_app_command", "other", "other", kLocal, -1},
                         {"other_app_command", "main", "main", kLocal, -1},
                         {kChannelFetchCommand, "main", "main", kLocal, 0},
                     });
  table_.checkAppCommands = false;
  expectGate(table_,
             {
                 // Unchecked, a local application command passes, with the grants that
                 // admit it when there are any.
                 {"granted_app_command", "main", "main", kLocal, 1},
                 {"granted_app_command", "other", "other", kLocal, 0},
                 {"granted_app_command", "main", "main", RemoteOrigin{"https://x.test/"}, -1},
             });
}

}  // namespace
}  // namespace vaelt::config
