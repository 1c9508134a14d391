// The program in its real window with standard error a terminal that nobody
// reads: its failure lines hold up neither the window nor its end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

// A pseudo-terminal whose reader never reads, filled until it takes no
// more, as a terminal whose output was stopped.
class StoppedTerminal {
 public:
  StoppedTerminal() {
    if (::openpty(&reader_, &writer_, nullptr, nullptr, nullptr) != 0) return;
    termios raw{};
    ::tcgetattr(writer_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(writer_, TCSANOW, &raw);
    const int flags = ::fcntl(writer_, F_GETFL);
    ::fcntl(writer_, F_SETFL, flags | O_NONBLOCK);
    const std::string block(256, '.');
    while (::write(writer_, block.data(), block.size()) > 0) {
    }
    ok_ = errno == EAGAIN;
    ::fcntl(writer_, F_SETFL, flags);
  }
  ~StoppedTerminal() {
    for (const int fd : {reader_, writer_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  StoppedTerminal(const StoppedTerminal&) = delete;
  StoppedTerminal& operator=(const StoppedTerminal&) = delete;

  bool ok() const { return ok_; }
  int writer() const { return writer_; }

 private:
  int reader_ = -1;
  int writer_ = -1;
  bool ok_ = false;
};

class StandardErrorTest : public EndToEndTest {};

// Failure lines from the main thread (every tenant entered is a record that
// cannot be written), from a worker (the update check finds no server) and
// from the HTTP client's thread (asked of the test build).
TEST_F(StandardErrorTest, ATerminalNobodyReadsHoldsUpNeitherTheWindowNorItsEnd) {
  const StoppedTerminal terminal;
  ASSERT_TRUE(terminal.ok());
  const auto file = harness().folders().root() / "not-a-folder";
  std::ofstream(file) << "a file where the folder would be";
  auto path = builtProgram("vaelt-desktop-test");
  ASSERT_TRUE(path) << path.error();
  auto started = harness().launch(*path, {{"XDG_CONFIG_HOME", file.string()}}, {},
                                  {{terminal.writer(), 2}});
  ASSERT_TRUE(started) << started.error();
  Program& program = **started;
  Channel& channel = program.channel;
  const std::string home = harness().standIn().url(StandIn::kBaseHost, "/dashboard");
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, home));
  for (const char* tenant : {"acme", "globex", "initech"}) {
    const std::string page = harness().standIn().url(StandIn::tenantHost(tenant), "/dashboard");
    const auto mark = channel.mark();
    ASSERT_TRUE(channel.navigate(page));
    auto loaded = channel.waitForEvent("load-finished", kLoad, mark, page);
    ASSERT_TRUE(loaded) << loaded.error();
  }
  for (const char* thread : {"worker", "client"}) {
    const Json line = {{"command", "failure-line"}, {"thread", thread}, {"text", "a line"}};
    ASSERT_TRUE(channel.send(line));
  }
  auto sum = channel.eval("6 * 7");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, 42);
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(program.process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
