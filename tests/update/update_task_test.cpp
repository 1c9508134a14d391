// The update task on a running application without a window: what it writes
// and that it lets go of the shell when it has finished.
#include "update/update_task.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

#include "config/updater_settings.hpp"
#include "loopback.hpp"
#include "support/files.hpp"
#include "support/standard_error.hpp"
#include "test_shell.hpp"
#include "updaters.hpp"

// Allocations of at least kLarge bytes on the run time's workers fail while
// armed: the manifest is read on a worker, the body received on the HTTP
// client's own thread.
namespace {
std::atomic<bool> failLargeOnWorkers = false;
constexpr std::size_t kLarge = std::size_t{1} << 20;

bool onAWorker() {
  char name[16] = {};
  ::pthread_getname_np(::pthread_self(), name, sizeof name);
  return std::string_view(name) == "async worker";
}
}  // namespace

// Kept out of line so the compiler does not pair the free with a new it can
// see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (size >= kLarge && failLargeOnWorkers.load() && onAWorker()) throw std::bad_alloc();
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vaelt::update {
namespace {

using testing::AnsweringDialog;
using testing::TestShell;

// Runs one task on `shell`, which the test gives up, and returns what it
// wrote once it let go of the shell.
std::string runTask(std::shared_ptr<TestShell> shell) {
  testing_support::StandardErrorCapture captured;
  const std::weak_ptr<const desktop::Services> watched = shell;
  startUpdateTask(desktop::ShellHandle(std::move(shell)));
  EXPECT_TRUE(testing::waitUntilReleased(watched)) << "the task holds on to the shell";
  return captured.text();
}

std::shared_ptr<TestShell> shellWithEndpoints(
    const json::Value& endpoints,
    std::shared_ptr<testing::DialogLog> dialogs = std::make_shared<testing::DialogLog>(),
    std::expected<bool, std::string> answer = true) {
  json::Value settings = config::updaterSettingsValue(
      "https://unused.example/", testing_support::readFile(VAELT_TEST_MINISIGN_PUB_B64));
  settings["endpoints"] = endpoints;
  auto shell = TestShell::withUpdaterSettings(settings);
  shell->add(std::make_unique<desktop::UpdaterFacility>());
  shell->add(std::make_unique<AnsweringDialog>(std::move(answer), std::move(dialogs)));
  return shell;
}

TEST(UpdateTask, AFailureIsOneLineWithThePrefixAndTheErrorsText) {
  EXPECT_EQ(runTask(shellWithEndpoints(json::Value::array())),
            "アップデートの確認に失敗しました: Updater does not have any endpoints set.\n");
}

TEST(UpdateTask, AnEndpointWithoutAnswerGivesTheClientsFailureForItsUrlAndAsksNobody) {
  auto dialogs = std::make_shared<testing::DialogLog>();
  const std::string written =
      runTask(shellWithEndpoints({"https://127.0.0.1:1/desktop/latest.json"}, dialogs));
  EXPECT_EQ(written,
            "アップデートの確認に失敗しました: error sending request for url "
            "(https://127.0.0.1:1/desktop/latest.json)\n");
  EXPECT_TRUE(dialogs->asked().empty());
}

TEST(UpdateTask, WithoutTheUpdaterFacilityItReportsTheFaultAndEnds) {
  auto shell = TestShell::withUpdaterSettings(
      config::updaterSettingsValue("https://d.example/latest.json", "KEY"));
  const std::string written = runTask(std::move(shell));
  EXPECT_NE(written.find("the update task runs without a registered updater facility"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("アップデートの確認に失敗しました"), std::string::npos) << written;
}

TEST(UpdateTask, AnOfferIsPutToTheUserAndOnlyAYesFetchesThePackage) {
  auto host = testing::startTlsServer();
  ASSERT_TRUE(host);
  host->route("/desktop/latest.json",
              testing::server::Response::text(
                  R"({"version":"v1.4.0","platforms":{"windows-x86_64":{"url":")" +
                  host->url("/vaelt_1.4.0_x64-setup.exe") + R"(","signature":"c2ln"}}})"));
  host->route("/vaelt_1.4.0_x64-setup.exe", testing::server::Response::text("not signed"));
  struct Case {
    const char* name;
    std::expected<bool, std::string> answer;
    const char* written;
    std::size_t requests;
  };
  const Case cases[] = {
      {"no", false, "", 1},
      {"no answer", std::unexpected("the dialog ended without an answer"), "", 1},
      // The package is fetched and refused by the signature check.
      {"yes", true, "アップデートの確認に失敗しました: Invalid encoding in minisign data\n", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = host->requests().size();
    auto dialogs = std::make_shared<testing::DialogLog>();
    EXPECT_EQ(runTask(shellWithEndpoints({host->url("/desktop/latest.json")}, dialogs, c.answer)),
              c.written);
    const auto asked = dialogs->asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].title, "アップデート");
    EXPECT_EQ(asked[0].message,
              "新しいバージョン(1.4.0)があります。今すぐ更新しますか?\n"
              "更新するとアプリが再起動します。");
    EXPECT_EQ(asked[0].acceptLabel, "更新する");
    EXPECT_EQ(asked[0].cancelLabel, "後で");
    EXPECT_EQ(host->requests().size() - before, c.requests);
  }
}

// Memory that runs out while the task reads the manifest (here: the release
// notes' text, which needs more than the workers may take) ends the task
// with its one line; the program, and the shell, go on.
TEST(UpdateTask, AnAllocationThatFailsIsTheOneFailureLineAndNothingEnds) {
  auto host = testing::startTlsServer();
  ASSERT_TRUE(host);
  const std::string notes(3 * kLarge / 2, 'n');
  host->route("/desktop/latest.json",
              testing::server::Response::text(
                  R"({"version":"1.4.0","notes":")" + notes +
                  R"(","platforms":{"windows-x86_64":{"url":"https://localhost/v.exe","signature":"c2ln"}}})"));
  const std::string endpoint = host->url("/desktop/latest.json");
  // The client's thread is started from here, so it is no worker.
  ASSERT_EQ(testing::shown(testing::runCheck(testing::testUpdater({endpoint}))), "offer 1.4.0");

  auto dialogs = std::make_shared<testing::DialogLog>();
  failLargeOnWorkers = true;
  const std::string written = runTask(shellWithEndpoints({endpoint}, dialogs));
  failLargeOnWorkers = false;
  EXPECT_EQ(written, "アップデートの確認に失敗しました: Cannot allocate memory (os error 12)\n");
  EXPECT_TRUE(dialogs->asked().empty());
  EXPECT_EQ(host->requests().size(), 2u);
}

}  // namespace
}  // namespace vaelt::update
