// How the program's process starts and what the programs it starts get: it
// opens its window under a low limit on open files, and the user's browser
// (here the recording default handler) starts with the user's environment
// and the signal state the program was started with.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

// Runs the program named after it with SIGTERM blocked, which a shell
// cannot do (perl-base is part of every Debian system).
constexpr const char* kBlockingTerm =
    "perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGTERM)) or die; exec @ARGV'";

class ProcessStartTest : public EndToEndTest {
 protected:
  std::string dashboard() { return harness().standIn().url(StandIn::kBaseHost, "/dashboard"); }

  // The test build, started through a shell that first runs `setUp` (shell
  // commands), or directly without it; the shell replaces itself with the
  // program, through `runner` when one is given, which keeps its id.
  std::unique_ptr<Program> start(const std::string& setUp, const Environment& extra = {},
                                 const std::string& runner = "") {
    auto path = builtProgram("vaelt-desktop-test");
    EXPECT_TRUE(path) << path.error();
    if (!path) return nullptr;
    auto started = setUp.empty()
                       ? harness().launch(*path, extra)
                       : harness().launch("/bin/sh", extra,
                                          {"-c", setUp + " && exec " + runner + " \"$0\"", *path});
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }
};

// The soft limit value of "Max open files" in /proc/PID/limits.
std::optional<std::string> openFilesSoftLimit(pid_t pid) {
  std::istringstream limits(readFile("/proc/" + std::to_string(pid) + "/limits"));
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream values(line.substr(14));
    std::string soft;
    values >> soft;
    return soft;
  }
  return std::nullopt;
}

TEST_F(ProcessStartTest, TheWindowOpensAndWorksUnderALowOpenFilesLimit) {
  auto program = start("ulimit -Sn 20");
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  auto loaded = channel.waitForEvent("load-finished", kLoad, 0, dashboard());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_NE(openFilesSoftLimit(program->process.pid()), "20");
  const std::string page = harness().standIn().url(StandIn::kBaseHost, "/page/after");
  ASSERT_TRUE(channel.navigate(page));
  EXPECT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, page));
  const std::string foreign = harness().standIn().url(StandIn::kForeignHost, "/landing");
  auto handedOver = handOffLast(harness(), *program, foreign);
  ASSERT_TRUE(handedOver) << handedOver.error();
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

// The program sets the engine's variable for itself where GL rasterises on
// the CPU, the toolkit ignores SIGPIPE, and the harness's start (the C
// library's spawn call) left a signal of the C library ignored in the
// program: the browser gets none of it. It does get what the user gave the
// program: SIGHUP ignored under nohup, SIGTERM blocked.
TEST_F(ProcessStartTest, TheBrowserStartsWithTheUsersEnvironmentAndSignals) {
  const struct {
    std::optional<std::string> user;  // the engine's variable as the user set it
    const char* handler;              // as the handler has it
    const char* setUp;                // shell commands the program starts after
    const char* runner;               // what runs the program then
    const char* blocked;              // the handler's blocked and ignored signals
    const char* ignored;
  } cases[] = {
      {std::nullopt, "unset", "", "", "0000000000000000", "0000000000000000"},
      {"0", "0", "trap '' HUP", kBlockingTerm, "0000000000004000", "0000000000000001"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user.value_or("unset") + " " + c.setUp);
    const auto record = harness().folders().scratch() / "handler-start";
    std::filesystem::remove(record);
    Environment extra{{"VAELT_E2E_HANDLER_START", record.string()}};
    if (c.user) extra["WEBKIT_DISABLE_DMABUF_RENDERER"] = *c.user;
    auto program = start(c.setUp, extra, c.runner);
    ASSERT_TRUE(program);
    ASSERT_TRUE(program->channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    auto handedOver = handOffLast(harness(), *program,
                                  harness().standIn().url(StandIn::kForeignHost, "/landing"));
    ASSERT_TRUE(handedOver) << handedOver.error();
    EXPECT_EQ(readFile(record), std::string("SigBlk:\t") + c.blocked + "\nSigIgn:\t" + c.ignored +
                                    "\nengine " + c.handler + "\n");
    ASSERT_TRUE(program->channel.close());
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

}  // namespace
}  // namespace vaelt::e2e
