#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <latch>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "runtime/async.hpp"
#include "support/standard_error.hpp"

// While set on a thread, every allocation there fails. Before the first of
// them, `beforeFailing` runs once, if set.
namespace {
thread_local bool failAllocationsHere = false;
thread_local void (*beforeFailing)() = nullptr;
}  // namespace

// Kept out of line so the compiler does not pair the free with a new it can
// see.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (failAllocationsHere) {
    if (auto run = std::exchange(beforeFailing, nullptr)) run();
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* memory) noexcept { std::free(memory); }
[[gnu::noinline]] void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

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
  EXPECT_EQ(count("a task of the run time ended by an exception: a job's own failure\n"), throwing);
  EXPECT_EQ(count("a task of the run time ended by an exception: std::bad_alloc\n"), 1u);
  EXPECT_EQ(count("a task of the run time ended by an exception: the task's own failure\n"), 1u);
}

// A worker that cannot be started (no memory for its start) is not counted
// and keeps no task: the task never runs, the caller hears why, and the
// workers can still grow to their full number. In a fresh process, whose
// run time has no worker yet.
TEST(Runtime, AWorkerThatCannotStartLeavesNoTaskBehindAndTheLimitWhole) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        Runtime& runtime = Runtime::global();
        std::atomic<bool> ran = false;
        failAllocationsHere = true;
        const auto spawned = runtime.trySpawn([&ran] { ran = true; });
        failAllocationsHere = false;
        // As many tasks as there are workers, each waiting for all the others.
        const unsigned workers = std::max(2U, std::thread::hardware_concurrency());
        std::latch together(workers);
        std::atomic<unsigned> arrived = 0;
        std::promise<void> all;
        for (unsigned i = 0; i < workers; ++i) {
          runtime.spawn([&] {
            together.arrive_and_wait();
            if (++arrived == workers) all.set_value();
          });
        }
        const bool full =
            all.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        std::fprintf(stderr, "%s, %s, %s", spawned ? "taken" : spawned.error().text().c_str(),
                     ran ? "ran" : "never ran", full ? "all workers" : "fewer workers");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^Cannot allocate memory \\(os error 12\\), never ran, all workers$");
}

// Two callers start the first worker at once and both starts fail: whichever
// fails first still sees the other's start counted. Neither task may stay
// queued with no thread to run it, so each caller hears of its failure and
// neither task runs, even once a worker later starts. The second caller is
// held inside its start until the first one's start fails. In a fresh
// process, whose run time has no worker yet.
TEST(Runtime, TwoWorkersThatCannotStartAtOnceLeaveNoTaskBehind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using Spawned = std::expected<void, SystemError>;
  EXPECT_EXIT(
      {
        Runtime& runtime = Runtime::global();
        static std::atomic<int> ran = 0;
        static std::latch held(1);
        static std::latch released(1);
        Spawned second;
        std::thread secondCaller([&second] {
          beforeFailing = [] {
            held.count_down();
            released.wait();
          };
          failAllocationsHere = true;
          second = Runtime::global().trySpawn([] { ++ran; });
          failAllocationsHere = false;
        });
        held.wait();
        beforeFailing = [] { released.count_down(); };
        failAllocationsHere = true;
        const Spawned first = runtime.trySpawn([] { ++ran; });
        failAllocationsHere = false;
        secondCaller.join();
        std::promise<void> later;
        runtime.spawn([&later] { later.set_value(); });
        const bool laterRan =
            later.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        std::fprintf(stderr, "%s, %s, %d ran, %s", first ? "taken" : first.error().text().c_str(),
                     second ? "taken" : second.error().text().c_str(), ran.load(),
                     laterRan ? "a later one ran" : "no later one ran");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^Cannot allocate memory \\(os error 12\\), Cannot allocate memory \\(os error 12\\), "
      "0 ran, a later one ran$");
}

}  // namespace
}  // namespace vaelt::runtime
