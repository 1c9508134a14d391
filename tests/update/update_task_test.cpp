// The update task on a running application without a window: what it writes,
// what it leaves the shell to do, and that it lets go of the shell when it
// has finished.
#include "update/update_task.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string_view>

#include <fstream>
#include <future>
#include <latch>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include "config/updater_settings.hpp"
#include "lib/base64/base64.hpp"
#include "lib/http/client.hpp"
#include "loopback.hpp"
#include "runtime/report.hpp"
#include "runtime/runtime.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_tool.hpp"
#include "support/scoped_env.hpp"
#include "support/standard_error.hpp"
#include "test_shell.hpp"
#include "update/road_request.hpp"
#include "updaters.hpp"

// Allocations of at least kLarge bytes on the run time's workers fail while
// armed: the manifest is read on a worker, the body received on the HTTP
// client's own thread. Or, while armed, the one allocation of a given number
// on one given thread fails.
namespace {
std::atomic<bool> failLargeOnWorkers = false;
constexpr std::size_t kLarge = std::size_t{1} << 20;

// Or, while set on a thread, every allocation there fails; before the first
// failure on a thread, its `beforeFailing` runs once, if set.
thread_local bool failAllHere = false;
thread_local void (*beforeFailing)() = nullptr;

std::atomic<bool> failOneOnThread = false;
std::atomic<pthread_t> failingThread{};
std::atomic<long> allocationsBeforeFailure = 0;
std::atomic<bool> failedOne = false;

// By the name the run time gives its own threads, not the system's: a thread
// started from a worker, as the HTTP client's is when a worker makes the
// process's first request, carries the worker's system name.
bool onAWorker() { return vaelt::runtime::currentThreadName() == "async worker"; }

bool failsNow() {
  if (!failOneOnThread.load() || ::pthread_equal(::pthread_self(), failingThread.load()) == 0) {
    return false;
  }
  if (allocationsBeforeFailure.fetch_sub(1) != 0) return false;
  failedOne = true;
  return true;
}
}  // namespace

// Kept out of line so the compiler does not pair the free with a new it can
// see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (size >= kLarge && failLargeOnWorkers.load() && onAWorker()) throw std::bad_alloc();
  if (failAllHere || failsNow()) {
    if (auto run = std::exchange(beforeFailing, nullptr)) run();
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace vaelt::update {
namespace {

using testing::AnsweringDialog;
using testing::TestShell;

struct TaskRun {
  std::string written;  // on standard error
  std::optional<UpdateTaskEnd> end;
  int cleanUps = 0;  // the shell's pre-exit clean-ups
};

// Runs one task on `shell`, which the test gives up, and returns what it
// wrote and how it ended once it let go of the shell. The end is acted on
// as the program does, but for a restart, which would end the test.
TaskRun runTask(std::shared_ptr<TestShell> shell) {
  testing_support::StandardErrorCapture captured;
  auto ended = std::make_shared<std::promise<UpdateTaskEnd>>();
  auto end = ended->get_future();
  spawn(checkForUpdate(UpdateTask(desktop::ShellHandle(shell)),
                       [ended](UpdateTaskEnd finished, desktop::ShellHandle handle) {
                         if (!finished.restart) actOnTaskEnd(finished, handle);
                         ended->set_value(std::move(finished));
                       }));
  TaskRun run;
  if (end.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
    run.end = end.get();
  } else {
    ADD_FAILURE() << "the task did not end";
  }
  run.cleanUps = shell->cleanUps;
  const std::weak_ptr<const desktop::Services> watched = shell;
  shell.reset();
  EXPECT_TRUE(testing::waitUntilReleased(watched)) << "the task holds on to the shell";
  run.written = captured.text();
  return run;
}

std::string runTaskAsStarted(std::shared_ptr<TestShell> shell) {
  testing_support::StandardErrorCapture captured;
  const std::weak_ptr<const desktop::Services> watched = shell;
  startUpdateTask(desktop::ShellHandle(std::move(shell)));
  EXPECT_TRUE(testing::waitUntilReleased(watched)) << "the task holds on to the shell";
  return captured.text();
}

// The dialog facility whose blocking call ends without a result.
class FailingDialog final : public desktop::Facility, public desktop::Dialog {
 public:
  explicit FailingDialog(std::shared_ptr<testing::DialogLog> log) : log_(std::move(log)) {}
  std::string_view name() const override { return desktop::kDialogFacilityName; }
  std::expected<void, std::string> initialize(const json::Value&) override { return {}; }
  std::expected<bool, std::string> ask(const desktop::MessageDialog& dialog) const override {
    log_->add(dialog);
    throw std::runtime_error("the dialog's thread went away");
  }

 private:
  std::shared_ptr<testing::DialogLog> log_;
};

// A dialog answer, or none: the blocking call fails.
using Answer = std::optional<std::expected<bool, std::string>>;

std::shared_ptr<TestShell> shellWithEndpoints(
    const json::Value& endpoints,
    std::shared_ptr<testing::DialogLog> dialogs = std::make_shared<testing::DialogLog>(),
    Answer answer = std::expected<bool, std::string>(true)) {
  json::Value settings = config::updaterSettingsValue(
      "https://unused.example/", testing_support::readFile(VAELT_TEST_MINISIGN_PUB_B64));
  settings["endpoints"] = endpoints;
  auto shell = TestShell::withUpdaterSettings(settings);
  shell->add(std::make_unique<desktop::UpdaterFacility>());
  if (answer) {
    shell->add(std::make_unique<AnsweringDialog>(std::move(*answer), std::move(dialogs)));
  } else {
    shell->add(std::make_unique<FailingDialog>(std::move(dialogs)));
  }
  return shell;
}

// The base64 of the signature file the test key makes for `bytes`.
std::string sign(const testing_support::TempDir& folder, const std::string& bytes) {
  const auto file = folder.path() / "package";
  const auto signature = folder.path() / "package.sig";
  std::ofstream(file, std::ios::binary) << bytes;
  const testing_support::MinisignTool tool{VAELT_MINISIGN};
  EXPECT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, file, signature,
                        "timestamp:1714564800\tfile:vaelt_1.4.0_x64-setup.exe\tversion:1.4.0"));
  return base64::encode(testing_support::readFile(signature));
}

TEST(UpdateTask, AfterTheInstallationItRestartsOnSuccessOrWhenTheWindowsAreGone) {
  const UpdaterError failure = error::UnknownPackageType{};
  const std::string line = failureLine(failure);
  struct Case {
    const char* name;
    std::expected<void, UpdaterError> applied;
    bool windowsClosed;
    UpdateTaskEnd end;
  };
  const Case cases[] = {
      {"installed", {}, true, {std::nullopt, true}},
      {"failed before the clean-up", std::unexpected(failure), false, {line, false}},
      {"failed after the clean-up", std::unexpected(failure), true, {line, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(endAfterInstalling(c.applied, c.windowsClosed), c.end);
  }
}

TEST(UpdateTask, AFailureIsOneLineWithThePrefixAndTheErrorsText) {
  EXPECT_EQ(runTaskAsStarted(shellWithEndpoints(json::Value::array())),
            "アップデートの確認に失敗しました: Updater does not have any endpoints set.\n");
}

TEST(UpdateTask, AnEndpointWithoutAnswerGivesTheClientsFailureForItsUrlAndAsksNobody) {
  auto dialogs = std::make_shared<testing::DialogLog>();
  const std::string written =
      runTaskAsStarted(shellWithEndpoints({"https://127.0.0.1:1/desktop/latest.json"}, dialogs));
  EXPECT_EQ(written,
            "アップデートの確認に失敗しました: error sending request for url "
            "(https://127.0.0.1:1/desktop/latest.json)\n");
  EXPECT_TRUE(dialogs->asked().empty());
}

TEST(UpdateTask, WithoutTheUpdaterFacilityItReportsTheFaultAndEnds) {
  auto shell = TestShell::withUpdaterSettings(
      config::updaterSettingsValue("https://d.example/latest.json", "KEY"));
  const std::string written = runTaskAsStarted(std::move(shell));
  EXPECT_NE(written.find("the update task runs without a registered updater facility"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("アップデートの確認に失敗しました"), std::string::npos) << written;
}

TEST(UpdateTask, AnOfferIsPutToTheUserAndOnlyAYesFetchesAndInstallsThePackage) {
  testing_support::TempDir folder;
  testing_support::ScopedEnv tmp("TMPDIR", folder.path().string());
  auto host = testing::startTlsServer();
  ASSERT_TRUE(host);
  // A package the test key signed, which this system cannot start.
  const std::string unstartable = "MZ\x90 a Windows program";
  const std::string offered = R"({"version":"v1.4.0","platforms":{"windows-x86_64":{"url":")";
  host->route("/desktop/latest.json",
              testing::server::Response::text(offered + host->url("/vaelt_1.4.0_x64-setup.exe") +
                                              R"(","signature":"c2ln"}}})"));
  host->route("/signed/latest.json",
              testing::server::Response::text(offered + host->url("/signed/setup.exe") +
                                              R"(","signature":")" + sign(folder, unstartable) +
                                              R"("}}})"));
  host->route("/vaelt_1.4.0_x64-setup.exe", testing::server::Response::text("not signed"));
  host->route("/signed/setup.exe", testing::server::Response::text(unstartable));
  const std::string refused =
      "アップデートの確認に失敗しました: Invalid encoding in minisign data";
  const std::string notStarted = "アップデートの確認に失敗しました: Exec format error (os error 8)";
  struct Case {
    const char* name;
    Answer answer;
    const char* manifest;
    std::string written;
    UpdateTaskEnd end;
    std::size_t requests;
    int cleanUps;
  };
  const Case cases[] = {
      {"no", false, "/desktop/latest.json", "", {}, 1, 0},
      {"no answer",
       std::unexpected("the dialog ended without an answer"),
       "/desktop/latest.json",
       "",
       {},
       1,
       0},
      // The blocking call itself ends without a result: a no, in silence.
      {"the call fails", std::nullopt, "/desktop/latest.json", "", {}, 1, 0},
      // The package is fetched and refused by the signature check.
      {"yes", true, "/desktop/latest.json", refused + "\n", {refused, false}, 2, 0},
      // The clean-up closed the windows before the start failed.
      {"yes, the installer cannot start", true, "/signed/latest.json", "", {notStarted, true}, 2,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = host->requests().size();
    auto dialogs = std::make_shared<testing::DialogLog>();
    const TaskRun run = runTask(shellWithEndpoints({host->url(c.manifest)}, dialogs, c.answer));
    EXPECT_EQ(run.written, c.written);
    EXPECT_EQ(run.end, c.end);
    EXPECT_EQ(run.cleanUps, c.cleanUps);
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
  const std::string written = runTask(shellWithEndpoints({endpoint}, dialogs)).written;
  failLargeOnWorkers = false;
  EXPECT_EQ(written, "アップデートの確認に失敗しました: Cannot allocate memory (os error 12)\n");
  EXPECT_TRUE(dialogs->asked().empty());
  EXPECT_EQ(host->requests().size(), 2u);
}

// When no worker can take the work handed over from the client's thread, the
// work never runs and its step gets the failure; nothing else is reported.
// Also when another caller's worker start, under way at the same time, fails
// too (that caller is held inside its start until this one's has failed):
// whichever fails first still sees the other counted, and the work must not
// stay queued with no thread. In a fresh process, whose run time has no
// worker yet.
TEST(UpdateTask, WorkThatNoWorkerTakesIsItsStepsFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Spawned = std::expected<void, runtime::SystemError>;
  for (const bool beside : {false, true}) {
    SCOPED_TRACE(beside ? "beside another failed start" : "alone");
    EXPECT_EXIT(
        {
          (void)runtime::Runtime::global();
          static std::latch held(1);
          static std::latch released(1);
          static std::atomic<bool> otherRan = false;
          Spawned other;
          std::thread otherCaller;
          if (beside) {
            otherCaller = std::thread([&other] {
              beforeFailing = [] {
                held.count_down();
                released.wait();
              };
              failAllHere = true;
              other = runtime::Runtime::global().trySpawn([] { otherRan = true; });
              failAllHere = false;
            });
            held.wait();
            beforeFailing = [] { released.count_down(); };
          }
          std::atomic<bool> ran = false;
          std::optional<std::string> failure;
          failingThread = ::pthread_self();
          allocationsBeforeFailure = 0;  // the worker's start
          failOneOnThread = true;
          spawnOrFail([&ran] { ran = true; },
                      [&failure](const UpdaterError& error) { failure = failureLine(error); });
          failOneOnThread = false;
          if (otherCaller.joinable()) otherCaller.join();
          std::fprintf(stderr, "%s, %s, %s, %s", failure ? failure->c_str() : "no failure",
                       ran ? "ran" : "never ran",
                       !beside ? "alone" : other ? "other taken" : other.error().text().c_str(),
                       otherRan ? "other ran" : "other never ran");
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("^アップデートの確認に失敗しました: Cannot allocate memory \\(os error 12\\), "
                    "never ran, ") +
            (beside ? "Cannot allocate memory \\(os error 12\\)" : "alone") +
            ", other never ran$");
  }
}

// The HTTP client's event thread: where a request's handlers run.
pthread_t clientThread(const std::string& url) {
  std::promise<pthread_t> ran;
  http::Request request;
  request.url = url;
  http::Handlers handlers;
  handlers.onDone = [&ran](const auto&) { ran.set_value(::pthread_self()); };
  http::get(std::move(request), std::move(handlers));
  return ran.get_future().get();
}

constexpr int kFewerAllocations = 3;  // the check made fewer than k there
constexpr int kNeverEnded = 4;

// Runs one update task whose check is offered 1.4.0, answered no, while the
// k-th allocation (from 0) on the HTTP client's event thread fails; ends the
// process once the task let go of the shell.
[[noreturn]] void runTaskFailingAllocation(long k) {
  auto host = testing::startTlsServer();
  if (!host) ::_exit(1);
  host->route("/desktop/latest.json",
              testing::server::Response::text(
                  R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":")" +
                  host->url("/setup.exe") + R"(","signature":"c2ln"}}})"));
  failingThread = clientThread(host->url("/started"));
  auto shell = shellWithEndpoints({host->url("/desktop/latest.json")},
                                  std::make_shared<testing::DialogLog>(),
                                  std::expected<bool, std::string>(false));
  const std::weak_ptr<const desktop::Services> watched = shell;
  allocationsBeforeFailure = k;
  failOneOnThread = true;
  startUpdateTask(desktop::ShellHandle(std::move(shell)));
  shell.reset();
  const bool ended = testing::waitUntilReleased(watched);
  failOneOnThread = false;
  ::_exit(!ended ? kNeverEnded : failedOne ? 0 : kFewerAllocations);
}

// What the task may write: nothing, or its one failure line.
bool nothingOrOneFailureLine(const std::string& written) {
  return written.empty() ||
         (written.starts_with(kFailurePrefix) && written.find('\n') == written.size() - 1);
}

// Whichever allocation on the client's event thread fails during a check,
// the check ends with its failure line, or the task ends as it would
// have; no exception ends the process, and the task always ends. Each k in
// a fresh process of its own, where the client starts anew.
TEST(UpdateTask, AnAllocationThatFailsOnTheClientsThreadEndsTheTaskWithItsLineOrNone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr long kMost = 2000;
  long k = 0;
  for (; k < kMost; ++k) {
    // Set in this process only: the child that runs k skips the others.
    int status = -1;
    EXPECT_EXIT(
        runTaskFailingAllocation(k),
        [&status](int ended) {
          status = ended;
          return WIFEXITED(ended) &&
                 (WEXITSTATUS(ended) == 0 || WEXITSTATUS(ended) == kFewerAllocations);
        },
        ::testing::Truly(nothingOrOneFailureLine))
        << "allocation " << k;
    if (status != -1 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) break;
  }
  EXPECT_LT(k, kMost) << "the check never ran out of allocations to fail";
  EXPECT_GT(k, 10);
}

}  // namespace
}  // namespace vaelt::update
