// Building the updater of one run: its fields, the order of its failures,
// and the words fixed when the program is built.
#include "update/updater.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include "config/updater_settings.hpp"
#include "desktop/process.hpp"
#include "test_shell.hpp"

namespace vaelt::update {
namespace {

// Reads the value through the program's own settings reader; the installer arguments are fixed
// here so the field test can compare them, and the public key stays the "KEY" that
// updaterSettingsValue was given.
config::UpdaterSettings settings(const std::vector<std::string>& endpoints,
                                 bool allowDowngrades = false) {
  json::Value value = config::updaterSettingsValue("https://unused.example/", "KEY");
  value["endpoints"] = endpoints;
  value["windows"]["installerArgs"] = {"/NS", "/D=C:\\Vaelt"};
  value["allowDowngrades"] = allowDowngrades;
  auto read = config::readUpdaterSettings(value);
  EXPECT_TRUE(read) << read.error();
  return std::move(*read);
}

// The executable's path is captured by value and handed back on every call, so a case can make the
// lookup fail with any io::Error without touching the real process; onBeforeExit does nothing, and
// the field test only checks that it is set.
UpdaterParts parts(config::UpdaterSettings from,
                   std::expected<std::filesystem::path, io::Error> executable) {
  return UpdaterParts{
      .settings = std::move(from),
      .appName = "Vaelt",
      .currentVersion = *semver::Version::parse("0.2.3"),
      .processArgs = {"/opt/vaelt/vaelt-desktop", "--flag"},
      .onBeforeExit = [] {},
      .executablePath = [executable] { return executable; },
  };
}

TEST(Updater, TakesItsFieldsFromTheSettingsThePackageAndTheProcess) {
  // The extract path is the executable's folder, "/opt/vaelt/vaelt-desktop" giving "/opt/vaelt",
  // and the request carries the same "0.2.3" as currentVersion.
  const auto built = makeUpdater(parts(settings({"https://download.vaelt.jp/desktop/latest.json"}),
                                       std::filesystem::path("/opt/vaelt/vaelt-desktop")));
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(built->endpoints.size(), 1u);
  EXPECT_EQ(built->endpoints[0].href(), "https://download.vaelt.jp/desktop/latest.json");
  EXPECT_EQ(built->settings.pubkey, "KEY");
  EXPECT_EQ(built->currentVersion.text(), "0.2.3");
  EXPECT_EQ(built->target, "windows");
  EXPECT_EQ(built->arch, "x86_64");
  EXPECT_EQ(built->extractPath, "/opt/vaelt");
  EXPECT_TRUE(built->request.headers.empty());
  EXPECT_EQ(built->request.currentVersion, "0.2.3");
  EXPECT_EQ(built->processArgs, (std::vector<std::string>{"/opt/vaelt/vaelt-desktop", "--flag"}));
  EXPECT_EQ(built->appName, "Vaelt");
  EXPECT_EQ(built->installerArgs, (std::vector<std::string>{"/NS", "/D=C:\\Vaelt"}));
  EXPECT_TRUE(built->relaunchAfterInstall);
  EXPECT_TRUE(built->onBeforeExit);
  EXPECT_FALSE(built->versionRule);
  EXPECT_FALSE(built->request.timeout);
  EXPECT_FALSE(built->request.proxy);
  EXPECT_FALSE(built->request.noProxy);
  // A test binary is not marked by the packaging step.
  EXPECT_FALSE(built->bundleType);
}

// Without allowDowngrades the rule stays empty, as the field test expects; with it, any version
// other than the current one is offered: the lower 0.2.2, and 0.2.3+1, which differs only in build
// metadata, but never 0.2.3 itself.
TEST(Updater, AllowingDowngradesOffersAnyOtherVersion) {
  const auto built = makeUpdater(parts(settings({"https://d.example/latest.json"}, true),
                                       std::filesystem::path("/opt/vaelt/vaelt-desktop")));
  ASSERT_TRUE(built && built->versionRule);
  const auto v = [](const char* text) { return *semver::Version::parse(text); };
  EXPECT_TRUE(built->versionRule(v("0.2.3"), v("0.2.2")));
  EXPECT_TRUE(built->versionRule(v("0.2.3"), v("0.2.3+1")));
  EXPECT_FALSE(built->versionRule(v("0.2.3"), v("0.2.3")));
}

TEST(Updater, FailsOnEndpointsThenTheExecutablesPathThenItsFolder) {
  struct Case {
    std::vector<std::string> endpoints;
    std::expected<std::filesystem::path, io::Error> executable;
    const char* text;
  };
  const std::vector<std::string> one = {"https://d.example/latest.json"};
  // The first failing check wins: no endpoints is reported even when the path lookup fails too;
  // with an endpoint, the lookup's own error text comes through (ENOENT as "os error 2"); "/" and
  // an empty path leave no folder to extract into.
  const Case cases[] = {
      {{},
       std::unexpected(io::Error::fromErrno(ENOENT)),
       "Updater does not have any endpoints set."},
      {{}, std::filesystem::path("/"), "Updater does not have any endpoints set."},
      {one, std::unexpected(io::Error::fromErrno(ENOENT)),
       "No such file or directory (os error 2)"},
      {one, std::filesystem::path("/"), "Failed to determine updater package extract path."},
      {one, std::filesystem::path(""), "Failed to determine updater package extract path."},
  };
  for (const auto& c : cases) {
    const auto built = makeUpdater(parts(settings(c.endpoints), c.executable));
    ASSERT_FALSE(built);
    EXPECT_EQ(built.error().text(), c.text);
  }
  // A file directly under the root still has the root as its folder, so only the root itself or an
  // empty path fails above.
  EXPECT_EQ(parentFolder("/vaelt-desktop"), std::filesystem::path("/"));
}

// The name and version come from the shell's context, the arguments from the running process, the
// extract path from beside this test binary; the cleanup passed in must reach the shell's
// cleanUpBeforeExit exactly once.
TEST(Updater, FromTheShellItTakesThePackageTheProcessAndTheShellsCleanUp) {
  auto shell = testing::TestShell::withUpdaterSettings(
      config::updaterSettingsValue("https://d.example/latest.json", "KEY"));
  const desktop::ShellHandle handle(shell);
  const auto built = buildUpdater(handle, settings({"https://d.example/latest.json"}));
  ASSERT_TRUE(built) << built.error().text();
  EXPECT_EQ(built->appName, "Vaelt");
  EXPECT_EQ(built->currentVersion.text(), "0.2.3");
  EXPECT_EQ(built->processArgs, desktop::processArguments());
  const auto executable = runningExecutablePath();
  ASSERT_TRUE(executable) << executable.error().text();
  EXPECT_EQ(executable->filename(), "update_updater_test");
  EXPECT_EQ(built->extractPath, executable->parent_path());
  built->onBeforeExit();
  EXPECT_EQ(shell->cleanUps, 1);
}

TEST(Updater, TheUserAgentIsTheProductTokenAndTheRunningVersion) {
  // The product token and the version are joined by a slash; a missing bundle type reads as
  // "unknown", and any other is passed through as it is.
  EXPECT_EQ(userAgent("0.2.3"), "VaeltDesktop/0.2.3");
  EXPECT_EQ(bundleWord(std::nullopt), "unknown");
  EXPECT_EQ(bundleWord("nsis"), "nsis");
}

}  // namespace
}  // namespace vaelt::update
