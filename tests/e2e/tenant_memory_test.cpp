// The tenant the user last worked in, across starts of the program in a real
// window on the stand-in service: entering a tenant writes "last-tenant" in
// the per-user configuration folder, the next start opens that tenant, and
// going back to the service's own host removes the file.
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/download_host.hpp"
#include "e2e/odd_names.hpp"
#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"
#include "support/descriptor_passing.hpp"
#include "support/full_pipe.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

// Answers the syncs and ends of a program started through the launcher
// vaelt-e2e-hold-calls, and of everything it starts, on a thread of its
// own: the syncs of a tenant record's temporary file wait while holding is
// on, everything else goes on at once; the end of the process `watched`
// first has `atEnd` run.
class HeldSyncs {
 public:
  // The launcher's end of the socket the listener comes over; the test
  // passes it to the launcher as descriptor 3.
  HeldSyncs() {
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets_) != 0) {
      sockets_[0] = sockets_[1] = -1;
    }
  }
  ~HeldSyncs() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    release();
    for (const int fd : {sockets_[0], sockets_[1], listener_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  HeldSyncs(const HeldSyncs&) = delete;
  HeldSyncs& operator=(const HeldSyncs&) = delete;

  int launcherSocket() const { return sockets_[1]; }

  // Takes the listener the launcher sends and starts answering.
  bool start(pid_t watched, std::function<void()> atEnd) {
    watched_ = watched;
    atEnd_ = std::move(atEnd);
    ::close(std::exchange(sockets_[1], -1));
    listener_ = testing_support::receiveDescriptor(sockets_[0]);
    if (listener_ < 0) return false;
    thread_ = std::thread([this] { serve(); });
    return true;
  }

  // Waits until `count` syncs are held.
  bool waitUntilHeld(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kLoad, [&] { return held_.size() >= count; });
  }

  // Waits up to `limit` for the watched process to begin its end.
  bool waitForEnd(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_; });
  }

  // Lets the held syncs go on, and every later one.
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    for (const auto id : held_) answer(id);
    held_.clear();
  }

 private:
  void answer(std::uint64_t id) const {
    seccomp_notif_resp response{};
    response.id = id;
    response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &response);
  }

  // Whether descriptor `fd` of thread `tid` is a tenant record's temporary
  // file.
  static bool isTenantRecord(pid_t tid, std::uint64_t fd) {
    std::error_code error;
    const auto target = std::filesystem::read_symlink(
        "/proc/" + std::to_string(tid) + "/fd/" + std::to_string(fd), error);
    return !error && target.filename().string().starts_with(".last-tenant.");
  }

  void serve() {
    while (!stop_) {
      pollfd ready{.fd = listener_, .events = POLLIN, .revents = 0};
      if (::poll(&ready, 1, 50) <= 0 || (ready.revents & POLLIN) == 0) continue;
      seccomp_notif call{};
      if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) continue;
      if (call.data.nr == SYS_exit_group) {
        if (static_cast<pid_t>(call.pid) == watched_) {
          atEnd_();
          std::lock_guard lock(mutex_);
          ended_ = true;
          changed_.notify_all();
        }
        answer(call.id);
        continue;
      }
      std::lock_guard lock(mutex_);
      if (holding_ && isTenantRecord(static_cast<pid_t>(call.pid), call.data.args[0])) {
        held_.push_back(call.id);
        changed_.notify_all();
      } else {
        answer(call.id);
      }
    }
  }

  int sockets_[2] = {-1, -1};
  int listener_ = -1;
  pid_t watched_ = -1;
  std::function<void()> atEnd_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = true;
  bool ended_ = false;
  std::vector<std::uint64_t> held_;
  std::thread thread_;
};

class TenantMemoryTest : public EndToEndTest {
 protected:
  std::filesystem::path tenantFile() {
    return harness().folders().configHome() / "jp.co.minterra.vaelt.desktop" / "last-tenant";
  }

  std::optional<std::string> tenantFileContent() {
    return testing_support::regularFileContent(tenantFile());
  }

  // The file once it holds `expected`: it is written a moment after the
  // navigation, off the window's thread.
  std::optional<std::string> tenantFileOnceItHolds(const std::optional<std::string>& expected) {
    return testing_support::fileOnceItHolds(tenantFile(), expected);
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

  // The test build started through vaelt-e2e-hold-calls, its syncs and end
  // answered by `held`, which records what the file holds when it ends.
  std::unique_ptr<Program> startHoldingSyncs(HeldSyncs& held,
                                             std::optional<std::string>& fileAtEnd) {
    auto path = builtProgram("vaelt-desktop-test");
    EXPECT_TRUE(path) << path.error();
    if (!path) return nullptr;
    auto started =
        harness().launch(VAELT_E2E_HOLD_CALLS, {}, {path->string()}, {{held.launcherSocket(), 3}});
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    const bool answering = held.start((*started)->process.pid(),
                                      [this, &fileAtEnd] { fileAtEnd = tenantFileContent(); });
    EXPECT_TRUE(answering) << "no listener from the launcher";
    return answering ? std::move(*started) : nullptr;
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
    EXPECT_EQ(tenantFileOnceItHolds(origin(acme)), origin(acme));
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
    EXPECT_EQ(tenantFileOnceItHolds(std::nullopt), std::nullopt);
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
  EXPECT_EQ(tenantFileOnceItHolds(origin(globex)), origin(globex));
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
  EXPECT_EQ(tenantFileOnceItHolds(std::nullopt), std::nullopt);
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
    // The line comes from the write, which is done by the end.
    closeAndExpectExit(*program);
    EXPECT_EQ(program->process.stderrLines(1),
              "前回のテナントを記録できませんでした(" + harness().folders().root().string() + "/" +
                  c.shown +
                  "/jp.co.minterra.vaelt.desktop/last-tenant): Not a directory (os error 20)\n");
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

// While the disk holds the record's sync, the window goes on: it enters more
// tenants and answers. The window then closes, and the last tenant is on
// disk before the process ends.
TEST_F(TenantMemoryTest, AHeldSyncHoldsUpNeitherTheWindowNorTheRecordAtTheEnd) {
  HeldSyncs held;
  std::optional<std::string> fileAtEnd;
  auto program = startHoldingSyncs(held, fileAtEnd);
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
  enter(channel, StandIn::tenantHost("acme"));
  ASSERT_TRUE(held.waitUntilHeld(1)) << "the record was never synced";
  enter(channel, StandIn::tenantHost("globex"));
  auto sum = channel.eval("6 * 7");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, 42);
  EXPECT_EQ(tenantFileContent(), std::nullopt);

  ASSERT_TRUE(channel.close());
  // An end that does not wait for the record comes while it is held; one
  // that waits needs the sync let go, which comes after a while.
  if (!held.waitForEnd(2s)) held.release();
  EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  EXPECT_EQ(fileAtEnd, origin(StandIn::tenantHost("globex")));
  EXPECT_EQ(tenantFileContent(), origin(StandIn::tenantHost("globex")));
}

// The program started again reads the record this one made, although the
// record was still on its way to the disk when the restart was asked for.
TEST_F(TenantMemoryTest, ARestartWaitsForThePendingRecordAndReopensItsTenant) {
  ASSERT_TRUE(adoptOrphans());
  HeldSyncs held;
  std::optional<std::string> fileAtEnd;
  auto program = startHoldingSyncs(held, fileAtEnd);
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page(StandIn::kBaseHost)));
  const std::string acme = StandIn::tenantHost("acme");
  enter(channel, acme);
  ASSERT_TRUE(held.waitUntilHeld(1)) << "the record was never synced";

  const auto mark = channel.mark();
  ASSERT_TRUE(channel.send({{"command", "restart"}}));
  if (!held.waitForEnd(2s)) held.release();
  EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  EXPECT_EQ(fileAtEnd, origin(acme));
  auto again = adoptRestarted(*program, kLoad);
  ASSERT_TRUE(again) << again.error();
  channel.watch(&*again);
  auto first = channel.waitForEvent("navigation", kLoad, mark);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->value["url"], origin(acme) + "/");
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(again->waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
