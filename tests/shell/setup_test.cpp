// The setup hook against a running application without a window: the
// context built from real literals, a configuration folder in a temporary
// folder, and a record of the facilities and windows it asks for.
#include "shell/setup.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "config/app_context.hpp"
#include "config/assets/asset_table.hpp"
#include "desktop/facility.hpp"
#include "support/files.hpp"
#include "support/standard_error.hpp"

namespace vaelt::shell {
namespace {

// Records each address and reports success at once, so hand-offs in these tests never fail.
class RecordingOpener : public desktop::Opener {
 public:
  void openUrl(std::string_view address, Done done) const override {
    opened.emplace_back(address);
    done({});
  }
  mutable std::vector<std::string> opened;
};

// Fixed context and configuration folder; appConfigDir never fails here.
class TestServices : public desktop::Services {
 public:
  TestServices(config::AppContext context, std::filesystem::path configDir)
      : context_(std::move(context)), configDir_(std::move(configDir)) {}
  const config::AppContext& context() const override { return context_; }
  const desktop::Opener& opener() const override { return opener_; }
  std::expected<std::filesystem::path, std::string> appConfigDir() const override {
    return configDir_;
  }
  // Linear lookup by name over the registered facilities; nullptr when none matches.
  const desktop::Facility* facility(std::string_view name) const override {
    for (const auto& facility : facilities_) {
      if (facility->name() == name) return facility.get();
    }
    return nullptr;
  }
  // Public so tests can read the hand-offs and registerFacility can append.
  RecordingOpener opener_;
  std::vector<std::unique_ptr<desktop::Facility>> facilities_;

 private:
  config::AppContext context_;
  std::filesystem::path configDir_;
};

// Registers facilities the way the shell does (the facility reads the plugin
// settings under its name) and keeps the window options instead of building.
class TestApp : public desktop::App {
 public:
  TestApp(config::AppContext context, std::filesystem::path configDir)
      : services_(std::make_shared<TestServices>(std::move(context), std::move(configDir))) {}

  const config::AppContext& context() const override { return services_->context(); }
  // Every handle shares services_, so what the window hooks hand over shows up in
  // services_->opener_.
  desktop::ShellHandle handle() const override { return desktop::ShellHandle(services_); }
  std::expected<void, desktop::ShellError> registerFacility(
      std::unique_ptr<desktop::Facility> facility) override {
    // Recorded before initialize, so a facility that fails still appears in calls.
    calls.push_back("facility " + std::string(facility->name()));
    const auto& plugins = context().config.plugins;
    const auto found = plugins.find(facility->name());
    // Settings are looked up under the facility's name in the plugins map; a missing entry passes
    // a default json::Value.
    auto done = facility->initialize(found != plugins.end() ? found->second : json::Value());
    // On failure the facility is not kept and the error names it, which is what the FacilityInit
    // test matches.
    if (!done)
      return std::unexpected(
          desktop::ShellError::facilityInit(std::string(facility->name()), done.error()));
    services_->facilities_.push_back(std::move(facility));
    return {};
  }
  std::expected<void, desktop::ShellError> buildWindow(desktop::WindowOptions options) override {
    calls.push_back("window " + options.label);
    // Kept instead of building, so tests can inspect the options and call their hooks.
    window.emplace(std::move(options));
    return {};
  }

  std::vector<std::string> calls;
  std::optional<desktop::WindowOptions> window;
  std::shared_ptr<TestServices> services_;
};

class SetupTest : public ::testing::Test {
 protected:
  static config::ContextLiterals literals(
      std::string entryUrl = "https://vaelt.example/dashboard") {
    // Starts from the product literals and swaps only the first window's address.
    config::ContextLiterals literals = config::productLiterals();
    literals.windows.front().url = std::move(entryUrl);
    // The update task that runSetup starts ends at once, without a request.
    (*literals.updaterSettings)["endpoints"] = json::Value::array();
    return literals;
  }

  std::unique_ptr<TestApp> app(const config::ContextLiterals& literals) {
    // Built from the compiled asset table, so the assets are the program's own.
    auto context = config::tryBuildAppContext(config::compiledAssetTable(), literals);
    EXPECT_TRUE(context) << context.error().message;
    // The configuration folder is not created here; tests that need a file in it create it
    // themselves.
    return std::make_unique<TestApp>(std::move(*context), folder_ / "config");
  }

  testing_support::TempDir temp_;
  // A reference into temp_, which is declared first and so is built before this binds.
  const std::filesystem::path& folder_ = temp_.path();
};

TEST_F(SetupTest, BuildsTheMainWindowWithItsOptionsAfterRegisteringTheUpdater) {
  auto running = app(literals());
  ASSERT_TRUE(runSetup(*running));
  // Order matters: the updater is registered before the window is built.
  EXPECT_EQ(running->calls, (std::vector<std::string>{"facility updater", "window main"}));
  ASSERT_TRUE(running->window);
  const desktop::WindowOptions& options = *running->window;
  EXPECT_EQ(options.label, "main");
  EXPECT_EQ(options.url.href(), "https://vaelt.example/dashboard");
  EXPECT_EQ(options.title, "Vaelt");
  EXPECT_EQ(options.innerSize.width, 1440.0);
  EXPECT_EQ(options.innerSize.height, 900.0);
  ASSERT_TRUE(options.minInnerSize);
  EXPECT_EQ(options.minInnerSize->width, 800.0);
  EXPECT_EQ(options.minInnerSize->height, 600.0);
  // One page script, limited to the main frame, with the placeholder replaced by the entry URL's
  // host.
  ASSERT_EQ(options.pageScripts.size(), 1u);
  EXPECT_TRUE(options.pageScripts[0].mainFrameOnly);
  EXPECT_NE(options.pageScripts[0].source.find("const baseHost = \"vaelt.example\";"),
            std::string::npos);
  EXPECT_EQ(options.pageScripts[0].source.find("__BASE_HOST__"), std::string::npos);

  // The hooks are the window rules: a foreign https page stays, a mail
  // address and every new window go to the default handler.
  const auto foreign = url::Url::parse("https://elsewhere.example/");
  const auto mail = url::Url::parse("mailto:support@vaelt.example");
  ASSERT_TRUE(foreign && mail);
  EXPECT_TRUE(options.onNavigation(*foreign));
  EXPECT_FALSE(options.onNavigation(*mail));
  EXPECT_EQ(options.onNewWindow(*foreign, {}), desktop::NewWindowResponse::Deny);
  // Mail first from onNavigation, then the foreign page from onNewWindow; the kept foreign
  // navigation recorded nothing.
  EXPECT_EQ(
      running->services_->opener_.opened,
      (std::vector<std::string>{"mailto:support@vaelt.example", "https://elsewhere.example/"}));
}

TEST_F(SetupTest, TheUpdateTaskStartsAndFindsTheUpdaterRegistered) {
  // Captures standard error so the update task's one line can be awaited from this thread.
  testing_support::StandardErrorCapture captured;
  auto running = app(literals());
  ASSERT_TRUE(runSetup(*running));
  // Its one line tells that it ran and read the registered settings.
  EXPECT_EQ(captured.waitForLine(),
            "アップデートの確認に失敗しました: Updater does not have any endpoints set.\n");
}

TEST_F(SetupTest, TheTitleIsTheProductNameOrVaelt) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "Vaelt"}, {"", ""}, {"Vaelt Beta", "Vaelt Beta"}};
  for (const auto& [productName, title] : cases) {
    auto changed = literals();
    changed.productName = productName;
    auto running = app(changed);
    ASSERT_TRUE(runSetup(*running));
    EXPECT_EQ(running->window->title, title);
  }
}

TEST_F(SetupTest, TheBaseHostIsTheParsersHostWithoutPort) {
  // Upper-case host and port 8443: the script gets the lower-case host alone.
  auto running = app(literals("https://VAELT.Example:8443/dashboard"));
  ASSERT_TRUE(runSetup(*running));
  EXPECT_NE(running->window->pageScripts[0].source.find("const baseHost = \"vaelt.example\";"),
            std::string::npos);
}

TEST_F(SetupTest, WithoutUpdaterSettingsNoFacilityIsRegistered) {
  auto changed = literals();
  // No updater settings: no facility call at all, and the window is still built.
  changed.updaterSettings.reset();
  auto running = app(changed);
  ASSERT_TRUE(runSetup(*running));
  EXPECT_EQ(running->calls, (std::vector<std::string>{"window main"}));
}

TEST_F(SetupTest, UnusableUpdaterSettingsFailBeforeAnyWindowNamingTheFacility) {
  auto changed = literals();
  // endpoints is a number here, which the updater's initialize rejects.
  changed.updaterSettings = json::Value{{"endpoints", 7}};
  auto running = app(changed);
  auto result = runSetup(*running);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), desktop::ShellError::Kind::FacilityInit);
  EXPECT_NE(result.error().description().find("`updater`"), std::string::npos);
  // Setup stops at the failed registration: no window call follows.
  EXPECT_EQ(running->calls, (std::vector<std::string>{"facility updater"}));
}

TEST_F(SetupTest, TheRememberedTenantIsWhereTheWindowOpens) {
  std::filesystem::create_directories(folder_ / "config");
  // The remembered tenant, with a trailing line feed, replaces the entry address; the parser adds
  // the root path.
  std::ofstream(folder_ / "config" / "last-tenant") << "https://acme.vaelt.example\n";
  auto running = app(literals());
  ASSERT_TRUE(runSetup(*running));
  EXPECT_EQ(running->window->url.href(), "https://acme.vaelt.example/");
}

TEST_F(SetupTest, UnusableEntriesStopWithTheirMessageAndStatus101) {
  struct Case {
    const char* name;
    config::ContextLiterals literals;
    const char* message;
  };
  // Each case breaks one rule about the first window: none at all, an App or CustomProtocol
  // address instead of an external URL, or an address without a host.
  auto noWindow = literals();
  noWindow.windows.clear();
  auto appUrl = literals();
  appUrl.windows.front().urlKind = config::ContextLiterals::Window::UrlKind::App;
  appUrl.windows.front().url = "index.html";
  auto custom = literals("vaelt-app://localhost/x");
  custom.windows.front().urlKind = config::ContextLiterals::Window::UrlKind::CustomProtocol;
  // Messages are regular expressions, so brackets, dots and parentheses are escaped; the $ after
  // the line feed makes the message the end of the output.
  const Case cases[] = {
      {"empty window list", noWindow,
       "shell\\.conf\\.json に windows\\[0\\] が定義されていません\n$"},
      {"App address", appUrl,
       "windows\\[0\\]\\.url には外部 URL を指定してください\\(現在: "
       "App\\(\"index\\.html\"\\)\\)\n$"},
      {"CustomProtocol address", custom,
       "windows\\[0\\]\\.url には外部 URL を指定してください\\(現在: "
       "CustomProtocol\\(.*vaelt-app.*\\)\\)\n$"},
      {"no host", literals("data:text/plain,x"), "入口 URL にホストが含まれていません\n$"},
      {"empty host", literals("file:///dashboard"), "入口 URL にホストが含まれていません\n$"},
  };
  // Taken by value, so resetting the settings below changes this copy, not the array.
  for (Case c : cases) {
    SCOPED_TRACE(c.name);
    // Without updater settings no task runs whose line could follow the
    // stop message.
    c.literals.updaterSettings.reset();
    auto running = app(c.literals);
    // Death test: runSetup must end the process with status 101 after writing the message.
    EXPECT_EXIT((void)runSetup(*running), ::testing::ExitedWithCode(101), c.message);
  }
}

}  // namespace
}  // namespace vaelt::shell
