#include "runtime/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <stdexcept>
#include <thread>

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

}  // namespace
}  // namespace vaelt::runtime
