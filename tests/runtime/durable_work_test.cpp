#include "runtime/durable_work.hpp"

#include <gtest/gtest.h>
#include <sys/syscall.h>

#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/held_calls.hpp"
#include "support/standard_error.hpp"
#include "support/time_limit.hpp"

namespace vaelt::runtime {
namespace {

using namespace std::chrono_literals;

// A job that waits until the test lets it go.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

TEST(DurableWork, RunsJobsOneAtATimeInTheOrderQueuedWhileTheCallerGoesOn) {
  Gate gate;
  std::mutex mutex;
  std::vector<int> order;
  int running = 0;
  int mostAtOnce = 0;
  const auto caller = std::this_thread::get_id();
  bool onCaller = false;
  for (int i = 0; i < 5; ++i) {
    queueDurableWork([&, i] {
      if (i == 0) gate.opened.wait();
      std::lock_guard lock(mutex);
      ++running;
      mostAtOnce = std::max(mostAtOnce, running);
      onCaller = onCaller || std::this_thread::get_id() == caller;
      order.push_back(i);
      --running;
    });
  }
  // Queued behind a job that has not ended: the caller was not held.
  EXPECT_FALSE(waitForDurableWork(20ms));
  gate.open.set_value();
  ASSERT_TRUE(waitForDurableWork(20s));
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_EQ(mostAtOnce, 1);
  EXPECT_FALSE(onCaller);
}

TEST(DurableWork, AJobThatThrowsIsReportedAndTheNextOneRuns) {
  testing_support::StandardErrorCapture standardError;
  bool ran = false;
  queueDurableWork([] { throw std::runtime_error("the disk went away"); });
  queueDurableWork([&] { ran = true; });
  ASSERT_TRUE(waitForDurableWork(20s));
  EXPECT_TRUE(ran);
  const std::string written = standardError.waitForLine();
  EXPECT_NE(written.find("the disk went away"), std::string::npos) << written;
}

// A job waits for everything queued before it, so it must not wait for
// itself.
TEST(DurableWork, AJobThatWaitsForDurableWorkDoesNotWaitForItself) {
  std::promise<bool> waited;
  queueDurableWork([&] { waited.set_value(waitForDurableWork(20s)); });
  auto result = waited.get_future();
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

// A child made by fork while the parent's queue is busy has a queue of its
// own, with a thread to serve it; the parent's jobs are not its own.
TEST(DurableWork, AForkedChildHasAQueueOfItsOwn) {
  Gate gate;
  std::promise<void> busy;
  queueDurableWork([&] {
    busy.set_value();
    gate.opened.wait();
  });
  // Forked once the queue's thread is in its job, not while it still starts:
  // a thread that starts may hold the allocator's lock, which the child would
  // then never get.
  busy.get_future().wait();
  const auto child = testing_support::runWithTimeLimit(
      [] {
        bool ran = false;
        queueDurableWork([&] { ran = true; });
        const bool ended = waitForDurableWork(20s);
        return std::string(ended ? "ended" : "did not end") + (ran ? ", ran" : ", never ran");
      },
      30s);
  gate.open.set_value();
  ASSERT_TRUE(waitForDurableWork(20s));
  ASSERT_TRUE(child.has_value()) << child.error();
  EXPECT_EQ(*child, "ended, ran");
}

// Where the system starts no thread, a job runs on the caller's thread:
// late, never lost.
TEST(DurableWork, WithoutAThreadAJobRunsOnTheCallersThread) {
  const auto outcome = testing_support::runAnsweringCalls(
      {SYS_clone, SYS_clone3}, [](const seccomp_notif&, int) { return EAGAIN; },
      [] {
        const auto caller = std::this_thread::get_id();
        std::vector<std::string> ran;
        for (const char* name : {"first", "second"}) {
          queueDurableWork([&, name] {
            ran.push_back(std::string(name) +
                          (std::this_thread::get_id() == caller ? " here" : " elsewhere"));
          });
        }
        std::string text = waitForDurableWork(20s) ? "ended" : "did not end";
        for (const auto& line : ran) text += ", " + line;
        return text;
      });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "ended, first here, second here");
}

}  // namespace
}  // namespace vaelt::runtime
