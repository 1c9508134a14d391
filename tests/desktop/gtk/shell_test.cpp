// Work handed to the main thread, before its loop runs and after it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "desktop/gtk/shell_state.hpp"
#include "support/time_limit.hpp"

namespace vaelt::desktop {
namespace {

using namespace std::chrono_literals;

// Runs the main thread's loop until `done`, with a time limit.
bool loopUntil(const std::atomic<bool>& done) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!done.load() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  return done.load();
}

// Waits until something is queued for the main thread's loop; false when
// nothing comes.
bool waitForQueuedWork() {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (g_main_context_pending(nullptr) == FALSE && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  return g_main_context_pending(nullptr) == TRUE;
}

// Handed over while the loop does not run yet, the work waits for it and
// runs on the main thread, not on the thread that handed it over.
TEST(RunOnMainThread, WorkHandedOverBeforeTheLoopRunsRunsOnTheMainThread) {
  markMainThread();
  const std::thread::id mainThread = std::this_thread::get_id();
  std::thread::id ranOn;
  std::atomic<bool> returned = false;
  std::thread worker([&] {
    runOnMainThread([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  ASSERT_TRUE(waitForQueuedWork());
  // Still waiting: nothing runs it but the loop.
  EXPECT_FALSE(returned.load());
  EXPECT_TRUE(loopUntil(returned));
  worker.join();
  EXPECT_EQ(ranOn, mainThread);
}

// Once the loop has ended, work still queued and work handed over later are
// dropped, and nobody waits for them for ever. The end is for good, so it
// comes in a child process of its own, and the tests before and after this
// one, or a repetition of it, still have a loop.
TEST(RunOnMainThread, WorkIsDroppedOnceTheLoopHasEnded) {
  const auto outcome = testing_support::runWithTimeLimit(
      [] {
        markMainThread();
        std::atomic<int> ran = 0;
        std::thread queuedBefore([&] { runOnMainThread([&] { ++ran; }); });
        const bool queued = waitForQueuedWork();
        endMainThreadWork();
        queuedBefore.join();
        std::thread handedAfter([&] { runOnMainThread([&] { ++ran; }); });
        handedAfter.join();
        bool droppedAfter = false;
        const bool accepted = postToMainThread([&] { ++ran; }, [&] { droppedAfter = true; });
        while (g_main_context_iteration(nullptr, FALSE) == TRUE) {
        }
        const auto yesNo = [](bool value) { return std::string(value ? "yes" : "no"); };
        return "queued " + yesNo(queued) + ", ran " + std::to_string(ran.load()) + ", accepted " +
               yesNo(accepted) + ", dropped later " + yesNo(droppedAfter);
      },
      30s);
  ASSERT_TRUE(outcome) << outcome.error();
  // Refused at once rather than dropped later.
  EXPECT_EQ(*outcome, "queued yes, ran 0, accepted no, dropped later no");
}

}  // namespace
}  // namespace vaelt::desktop
