// The shell's asynchronous run time: worker threads for detached tasks and a
// pool for blocking calls. One global instance, created on first use.
#pragma once

#include <cstddef>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/thread.hpp"

namespace vaelt::runtime {

enum class BlockingFailure {
  // The call ended without returning a result (it threw).
  Failed,
  // The pool could start no thread at all; the report "OS can't spawn worker
  // thread: ..." has been written, and the calling task is expected to end.
  NoThread,
};

std::string_view describe(BlockingFailure failure);

// Reports a job or task of the run time that ended by an exception: a
// failure report on standard error naming the exception. The worker, and
// the program, go on.
void reportEscapedException(const std::exception_ptr& thrown) noexcept;

class Runtime {
 public:
  static Runtime& global();

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts `task` on a worker thread. Nobody waits for it or cancels it;
  // an exception that ends it is reported (reportEscapedException). When
  // the run time can start no worker at all, the report "OS can't spawn
  // worker thread: ..." is written and `task` is dropped, never run.
  void spawn(std::function<void()> task);
  // The same, but the caller hears of a task that no worker takes: the
  // system's error comes back, `task` is dropped unrun and nothing is
  // reported. No memory to queue it is an exception, `task` not queued.
  // While the run time has no worker yet and another caller's worker start
  // is under way, this waits for that start to end before it answers.
  std::expected<void, SystemError> trySpawn(std::function<void()> task);

  // Runs `call` on the pool for blocking work and hands its outcome to
  // `done` on a worker thread; nothing waits in between. When the pool can
  // start no thread at all, the report is written and `done` gets NoThread
  // at once, on the calling thread.
  void runBlockingThen(std::function<void()> call,
                       std::function<void(std::expected<void, BlockingFailure>)> done);

  // Runs `call` on the pool for blocking work and waits for its result, so
  // the caller's worker stays free of the wait's cause (a dialog, say).
  template <class F, class T = std::invoke_result_t<F&>>
  std::expected<T, BlockingFailure> runBlocking(F call) {
    std::optional<T> result;
    auto outcome = runBlockingErased([&result, &call] { result.emplace(call()); });
    if (!outcome) return std::unexpected(outcome.error());
    return std::move(*result);
  }

  ~Runtime();

 private:
  class Pool;
  Runtime();
  std::expected<void, BlockingFailure> runBlockingErased(std::function<void()> job);

  std::unique_ptr<Pool> workers_;
  std::unique_ptr<Pool> blocking_;
};

}  // namespace vaelt::runtime
