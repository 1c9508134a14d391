// The tenant the user last worked in, across starts of the program in a real
// window on the stand-in service: entering a tenant writes "last-tenant" in
// the per-user configuration folder, the next start opens that tenant, and
// going back to the service's own host removes the file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/download_host.hpp"
#include "e2e/odd_names.hpp"
#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"
#include "support/full_pipe.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

class TenantMemoryTest : public EndToEndTest {
 protected:
  std::filesystem::path tenantFile() {
    return harness().folders().configHome() / "jp.co.minterra.vaelt.desktop" / "last-tenant";
  }

  std::optional<std::string> tenantFileContent() {
    if (!std::filesystem::is_regular_file(tenantFile())) return std::nullopt;
    return readFile(tenantFile());
  }

  void closeAndExpectExit(Program& program) {
    ASSERT_TRUE(program.channel.close());
    EXPECT_EQ(program.process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }

  std::string page(std::string_view host, std::string_view path = "/dashboard") {
    return harness().standIn().url(host, path);
  }

  // The test build with a configuration folder where a file stands, so that
  // every tenant it enters is a write that fails, and a failure line.
  std::unique_ptr<Program> startWithConfigurationFile(
      const std::string& name, std::vector<std::pair<int, int>> passFds = {}) {
    const auto file = harness().folders().root() / name;
    std::ofstream(file) << "a file where the folder would be";
    auto path = builtProgram("vaelt-desktop-test");
    EXPECT_TRUE(path) << path.error();
    if (!path) return nullptr;
    auto started =
        harness().launch(*path, {{"XDG_CONFIG_HOME", file.string()}}, {}, std::move(passFds));
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // The download host with no update, so that the only failure lines are
  // the tenant memory's, on the main thread.
  static std::unique_ptr<https::Server> answerNoUpdate() {
    return startDownloadHost([](const https::Request&) { return https::Response::empty(204); });
  }

  // Has the window enter `host`'s dashboard and waits for it.
  void enter(Channel& channel, std::string_view host) {
    const auto mark = channel.mark();
    ASSERT_TRUE(channel.navigate(page(host)));
    auto loaded = channel.waitForEvent("load-finished", kLoad, mark, page(host));
    ASSERT_TRUE(loaded) << loaded.error();
  }

  // "http://<host>:<port>": the origin the program remembers for a host.
  std::string origin(std::string_view host) { return harness().standIn().origin(host); }

  // Follows a link of the page as the page itself would, and waits for the
  // page it leads to.
  void followLink(Channel& channel, std::string_view id, const std::string& arrival) {
    const auto mark = channel.mark();
    ASSERT_TRUE(channel.eval("document.getElementById('" + std::string(id) + "').click(); true"));
    auto loaded = channel.waitForEvent("load-finished", kLoad, mark, arrival);
    ASSERT_TRUE(loaded) << loaded.error();
  }
};

TEST_F(TenantMemoryTest, ReopensTheLastTenantAndForgetsItOnTheServiceHost) {
  const std::string acme = StandIn::tenantHost("acme");
  {
    // First start: nothing remembered, no folder yet.
    auto program = startTestBuild();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    auto loaded = channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_FALSE(std::filesystem::exists(tenantFile().parent_path()));

    followLink(channel, "tenant-link", page(acme));
    EXPECT_EQ(tenantFileContent(), origin(acme));
    // Other pages of the same tenant leave the file as it is.
    const auto written = std::filesystem::last_write_time(tenantFile());
    followLink(channel, "local-link", page(acme, "/page/local"));
    EXPECT_EQ(tenantFileContent(), origin(acme));
    EXPECT_EQ(std::filesystem::last_write_time(tenantFile()), written);
    closeAndExpectExit(*program);
  }
  {
    // Second start: the window opens on the remembered tenant.
    auto program = startTestBuild();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    auto first = channel.waitForEvent("navigation", kLoad);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->value["url"], origin(acme) + "/");
    auto loaded = channel.waitForEvent("load-finished", kLoad, 0, page(acme));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(tenantFileContent(), origin(acme));

    followLink(channel, "base-link", page(StandIn::kBaseHost));
    EXPECT_EQ(tenantFileContent(), std::nullopt);
    closeAndExpectExit(*program);
  }
  {
    // Third start: forgotten, so the entry page again.
    auto program = startTestBuild();
    ASSERT_TRUE(program);
    auto first = program->channel.waitForEvent("navigation", kLoad);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->value["url"], page(StandIn::kBaseHost));
    closeAndExpectExit(*program);
  }
}

TEST_F(TenantMemoryTest, FollowsTheServiceWhenItRedirectsIntoATenant) {
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));

  const std::string globex = StandIn::tenantHost("globex");
  const auto mark = channel.mark();
  ASSERT_TRUE(channel.navigate(page(StandIn::kBaseHost, "/redirect/tenant/globex")));
  auto loaded = channel.waitForEvent("load-finished", kLoad, mark, page(globex));
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(tenantFileContent(), origin(globex));
  closeAndExpectExit(*program);
}

TEST_F(TenantMemoryTest, ARememberedServiceHostOpensTheEntryPageWhichForgetsIt) {
  std::filesystem::create_directories(tenantFile().parent_path());
  {
    // The service's own origin, as an editor may leave it: no tenant.
    std::ofstream(tenantFile()) << origin(StandIn::kBaseHost) << "\n";
  }
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  auto first = channel.waitForEvent("navigation", kLoad);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value["url"], page(StandIn::kBaseHost));
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
  // It was remembered all the same, so arriving on the service's host is a
  // change: the file goes.
  EXPECT_EQ(tenantFileContent(), std::nullopt);
  closeAndExpectExit(*program);
}

TEST_F(TenantMemoryTest, ARememberedScriptAddressIsNotRunAtStart) {
  // A tenant host, but a script for a scheme: it must not run in the window.
  std::filesystem::create_directories(tenantFile().parent_path());
  {
    std::ofstream(tenantFile()) << "javascript://" << StandIn::tenantHost("acme")
                                << "/%0Adocument.title=%22x%22";
  }
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  auto first = channel.waitForEvent("navigation", kLoad);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value["url"], page(StandIn::kBaseHost));
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
  auto title = channel.eval("document.title");
  ASSERT_TRUE(title) << title.error();
  EXPECT_EQ(*title, "Vaelt dashboard");
  closeAndExpectExit(*program);
}

// A folder name is the user's, not the program's: whatever it holds, the
// failure line stays one line of UTF-8.
TEST_F(TenantMemoryTest, AConfigurationFolderWithAnOddNameGivesOneCleanLine) {
  auto host = answerNoUpdate();
  ASSERT_TRUE(host);
  for (const auto& c : oddFolderNames()) {
    SCOPED_TRACE(c.what);
    auto program = startWithConfigurationFile(c.name);
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
    enter(channel, StandIn::tenantHost("acme"));
    EXPECT_EQ(program->process.stderrText(),
              "前回のテナントを記録できませんでした(" + harness().folders().root().string() + "/" +
                  c.shown +
                  "/jp.co.minterra.vaelt.desktop/last-tenant): Not a directory (os error 20)\n");
    closeAndExpectExit(*program);
  }
}

// Standard error a pipe that nobody reads, full: the lines are lost, the
// window goes on and closes as ever.
TEST_F(TenantMemoryTest, AFullStandardErrorHoldsUpNeitherTheWindowNorItsEnd) {
  auto host = answerNoUpdate();
  ASSERT_TRUE(host);
  const testing_support::FullPipe standardError;
  ASSERT_GE(standardError.writer(), 0);
  auto program = startWithConfigurationFile("not-a-folder", {{standardError.writer(), 2}});
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
  for (const char* tenant : {"acme", "globex"}) enter(channel, StandIn::tenantHost(tenant));
  auto sum = channel.eval("6 * 7");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, 42);
  closeAndExpectExit(*program);
}

}  // namespace
}  // namespace vaelt::e2e
