// The hand-off to the user's default handler, through the toolkit's
// registry of handlers, with the recording handler of the end-to-end
// support installed in user folders of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/facility.hpp"
#include "desktop/shell.hpp"
#include "desktop/shell_handle.hpp"
#include "e2e/support/default_handler.hpp"
#include "e2e/support/session.hpp"
#include "support/files.hpp"
#include "support/held_calls.hpp"
#include "support/process_copies.hpp"

namespace vaelt::desktop {
namespace {

using namespace std::chrono_literals;

// The handler starts by a fork of the whole program, which the toolkit makes
// when given a setup for the new process: that fork stalls the thread that
// makes it, so it is never the window's, the thread that hands addresses
// over.
TEST(Opener, StartsTheHandlerWithoutCopyingTheProgramOnTheCallingMainThread) {
  auto folders = e2e::UserFolders::create();
  ASSERT_TRUE(folders) << folders.error();
  const auto handler = e2e::RecordingHandler::install(*folders, folders->scratch() / "opened");
  ASSERT_TRUE(handler) << handler.error();
  const std::string address = "https://example.test/landing?a=1";

  struct Start {
    pid_t process;
    pid_t thread;
    bool copies;
  };
  std::vector<Start> starts;
  const auto ran = testing_support::runWatchingHeldCalls(
      testing_support::processStartCalls(),
      [&](const seccomp_notif& call, int) {
        const auto thread = static_cast<pid_t>(call.pid);
        starts.push_back({testing_support::processOfThread(thread), thread,
                          testing_support::copiesMemory(call)});
      },
      [&]() -> std::string {
        for (const auto& [name, value] : folders->variables())
          ::setenv(name.c_str(), value.c_str(), 1);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent", 1);
        const std::unique_ptr<Facility> facility = makeOpenerFacility();
        const auto* opener = dynamic_cast<const Opener*>(facility.get());
        if (opener == nullptr) return "the opener facility is no opener";
        std::promise<std::expected<void, std::string>> outcome;
        opener->openUrl(address, [&outcome](std::expected<void, std::string> opened) {
          outcome.set_value(std::move(opened));
        });
        auto future = outcome.get_future();
        if (future.wait_for(20s) != std::future_status::ready) return "no outcome";
        if (auto opened = future.get(); !opened) return "failed: " + opened.error();
        return std::to_string(::getpid());
      });
  ASSERT_TRUE(ran) << ran.error();
  ASSERT_TRUE(!ran->empty() && ran->find_first_not_of("0123456789") == std::string::npos) << *ran;
  const pid_t program = static_cast<pid_t>(std::stol(*ran));
  const auto records = handler->waitForRecords(1, 20s);
  ASSERT_TRUE(records) << records.error();
  EXPECT_EQ(*records, std::vector<std::string>{address});

  std::vector<pid_t> copiesOnItsMainThread;
  for (const auto& start : starts) {
    if (start.process == program && start.thread == program && start.copies) {
      copiesOnItsMainThread.push_back(start.thread);
    }
  }
  EXPECT_FALSE(starts.empty());
  EXPECT_EQ(copiesOnItsMainThread, std::vector<pid_t>{});
}

}  // namespace
}  // namespace vaelt::desktop
