#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <future>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/async.hpp"
#include "support/standard_error.hpp"

namespace vaelt::runtime {
namespace {

TEST(Runtime, ASpawnedTaskRunsOnAWorkerWithoutAnyoneWaiting) {
  std::promise<std::thread::id> ran;
  auto where = ran.get_future();
  Runtime::global().spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
  ASSERT_EQ(where.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(where.get(), std::this_thread::get_id());
}

TEST(Runtime, ABlockingCallGivesItsResultOrItsFailure) {
  auto value = Runtime::global().runBlocking([] { return std::string("answer"); });
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "answer");

  auto failed = Runtime::global().runBlocking([]() -> int { throw std::runtime_error("gone"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), BlockingFailure::Failed);
}

TEST(Runtime, BlockingCallsFromManyTasksRunAtOnce) {
  // Each call waits for all the others: the pool must give each a thread of
  // its own, or this never ends.
  constexpr int kCalls = 12;
  std::latch together(kCalls);
  std::atomic<int> answered = 0;
  std::promise<void> allDone;
  for (int i = 0; i < kCalls; ++i) {
    Runtime::global().spawn([&] {
      auto result = Runtime::global().runBlocking([&] {
        together.arrive_and_wait();
        return true;
      });
      if (result && *result && ++answered == kCalls) allDone.set_value();
    });
  }
  EXPECT_EQ(allDone.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

Task throwingTask() {
  co_await std::suspend_never{};
  throw std::runtime_error("the task's own failure");
}

// A job or task that throws is reported, one failure report each, and the
// workers go on serving: more of them than there are workers, then a job
// that must still run.
TEST(Runtime, AJobOrTaskThatThrowsIsReportedAndTheWorkersGoOn) {
  testing_support::StandardErrorCapture captured;
  const unsigned throwing = 2 * std::max(2U, std::thread::hardware_concurrency());
  for (unsigned i = 0; i < throwing; ++i) {
    Runtime::global().spawn([] { throw std::runtime_error("a job's own failure"); });
  }
  Runtime::global().spawn([] { throw std::bad_alloc(); });
  spawn(throwingTask());
  std::promise<void> ran;
  Runtime::global().spawn([&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  const auto count = [&captured](const std::string& what) {
    const std::string text = captured.text();
    std::size_t found = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
    return found;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (count("a task of the run time ended by an exception: ") < throwing + 2 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(count("a task of the run time ended by an exception: a job's own failure\n"),
            throwing);
  EXPECT_EQ(count("a task of the run time ended by an exception: std::bad_alloc\n"), 1u);
  EXPECT_EQ(count("a task of the run time ended by an exception: the task's own failure\n"), 1u);
}

}  // namespace
}  // namespace vaelt::runtime
