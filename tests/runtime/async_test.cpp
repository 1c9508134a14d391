// Tasks on the real run time: what a task that waits on the pool for
// blocking work gets back, and that an operation may go on after the task it
// resumed has ended.
#include "runtime/async.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>

namespace vaelt::runtime {
namespace {

using namespace std::chrono_literals;
using Outcome = std::expected<int, BlockingFailure>;

Task awaitOnPool(std::function<int()> call, std::shared_ptr<std::promise<Outcome>> got) {
  auto running = onBlockingPool(std::move(call));
  Outcome outcome = co_await running;
  got->set_value(outcome);
}

TEST(OnBlockingPool, TheTaskGetsTheCallsResultOrThatItEndedWithoutOne) {
  struct Case {
    const char* name;
    std::function<int()> call;
    Outcome outcome;
  };
  const Case cases[] = {
      {"a result", [] { return 42; }, 42},
      {"a throw", []() -> int { throw std::runtime_error("gone"); },
       std::unexpected(BlockingFailure::Failed)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = std::make_shared<std::promise<Outcome>>();
    auto outcome = got->get_future();
    spawn(awaitOnPool(c.call, got));
    ASSERT_EQ(outcome.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(outcome.get(), c.outcome);
  }
}

// Says when the task's frame, with its awaited operation, is gone.
struct Farewell {
  std::shared_ptr<std::promise<void>> gone;
  ~Farewell() { gone->set_value(); }
};

Task endAfterOneWait(std::shared_ptr<std::promise<void>> gone,
                     std::shared_ptr<std::promise<std::string>> seen) {
  Farewell farewell{std::move(gone)};
  std::shared_future<void> ended = farewell.gone->get_future().share();
  Completion<int> waiting(
      [ended, seen, label = std::string(100, 'x')](std::function<void(int)> done) {
        done(1);
        // The task resumes on another worker and ends while this still runs:
        // what the start function owns must still be there.
        if (ended.wait_for(20s) != std::future_status::ready) return;
        seen->set_value(label);
      });
  co_await waiting;
}

TEST(Completion, TheStartFunctionOutlivesTheTaskItResumed) {
  auto gone = std::make_shared<std::promise<void>>();
  auto seen = std::make_shared<std::promise<std::string>>();
  auto label = seen->get_future();
  spawn(endAfterOneWait(gone, seen));
  ASSERT_EQ(label.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(label.get(), std::string(100, 'x'));
}

}  // namespace
}  // namespace vaelt::runtime
