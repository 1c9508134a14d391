// One test's whole world: user folders, display, session bus, the stand-in
// service, the recording default handler and the screen, and the programs it
// starts in them. Everything stops and is removed when the harness goes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/support/channel.hpp"
#include "e2e/support/default_handler.hpp"
#include "e2e/support/process.hpp"
#include "e2e/support/screen.hpp"
#include "e2e/support/session.hpp"
#include "e2e/support/stand_in.hpp"

namespace vaelt::e2e {

struct HarnessOptions {
  // The stand-in's port: the one the program's test builds have in their
  // entry URL, or 0 for any free one.
  std::uint16_t port = StandIn::kFixedPort;
  // Gives the test a loopback of its own (a private network namespace), so
  // that tests running at once can each have the fixed port. Where the
  // system refuses, tests share the loopback and take turns on the port.
  bool privateNetwork = true;
  // Schemes the recording handler takes besides http, https, mailto, tel, ftp.
  std::vector<std::string> extraSchemes;
};

// A program started by the harness, with its channel.
struct Program {
  Process process;
  Channel channel;
};

class Harness {
 public:
  static std::expected<std::unique_ptr<Harness>, std::string> create(HarnessOptions options = {});

  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;
  ~Harness();

  const UserFolders& folders() const { return *folders_; }
  const Display& display() const { return *display_; }
  StandIn& standIn() { return *standIn_; }
  const RecordingHandler& handler() const { return *handler_; }
  const Screen& screen() const { return *screen_; }
  bool hasPrivateNetwork() const { return privateNetwork_; }

  // What every program of the test runs with: PATH, a UTF-8 locale, the user
  // folders, the display and the session bus.
  Environment environment() const;

  // Starts `program` with environment() + the variables of a fresh channel
  // + `extra`; its output goes to files in the scratch folder, unless
  // `passFds` ({caller's fd, child's fd}) hands it others. The channel
  // watches the process.
  std::expected<std::unique_ptr<Program>, std::string> launch(
      const std::filesystem::path& program, const Environment& extra = {},
      std::vector<std::string> args = {}, std::vector<std::pair<int, int>> passFds = {});

  // The standard error of every program started so far, for a failure report.
  std::string programOutput() const;

 private:
  Harness() = default;

  std::optional<UserFolders> folders_;
  bool privateNetwork_ = false;
  std::optional<Display> display_;
  std::optional<SessionBus> bus_;
  std::unique_ptr<StandIn> standIn_;
  std::optional<RecordingHandler> handler_;
  std::optional<Screen> screen_;
  std::vector<std::filesystem::path> stderrPaths_;
  int launches_ = 0;
};

// Has the page in `program`'s window ask for one more window, for `address`
// (an address the program hands to the default handler), and waits until the
// program has refused it and the handler has recorded it. It is asked after
// everything the program was asked before, so a late window or a second
// hand-off of any of those would have shown by then. Gives the handler's
// records from then.
std::expected<std::vector<std::string>, std::string> handOffLast(Harness& harness,
                                                                 Program& program,
                                                                 const std::string& address);

// Once `program` has ended: the program it started again, known by its own
// "ready" on the same channel, taken on as a Process (the test must have
// called adoptOrphans() before `program` ended), and watched by the channel
// from then on.
std::expected<Process, std::string> adoptRestarted(Program& program,
                                                   std::chrono::milliseconds limit);

// Puts the calling thread, and what it starts from then on, into a network
// namespace of its own with its loopback up.
std::expected<void, std::string> enterPrivateNetwork();

// A GoogleTest fixture with a harness per test; on a failure it prints what
// the started programs wrote on standard error.
class EndToEndTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  Harness& harness() { return *harness_; }
  // The program's test build, launched by the harness; null, with the reason
  // as a failure of the test, when it cannot be.
  std::unique_ptr<Program> startTestBuild();

  // Options for the harness; a test class may override them.
  virtual HarnessOptions harnessOptions() const { return {}; }

 private:
  std::unique_ptr<Harness> harness_;
};

}  // namespace vaelt::e2e
