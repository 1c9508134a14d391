// Tasks that give up their worker thread while they wait: coroutines that
// the run time resumes on one of its workers when what they wait for is
// ready (a network answer, a blocking call on the pool).
#pragma once

#include <coroutine>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "runtime/runtime.hpp"

namespace vaelt::runtime {

// A detached task: it starts when spawned, nobody awaits it, and its frame
// goes when its body ends.
class Task {
 public:
  struct promise_type {
    Task get_return_object() {
      return Task(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // Reported; the task's frame goes as at its end, and the program goes on.
    void unhandled_exception() noexcept { reportEscapedException(std::current_exception()); }
  };

  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  // Hands the task to the run time's workers; it runs until its first wait.
  friend void spawn(Task task) {
    std::coroutine_handle<> handle = std::exchange(task.handle_, {});
    Runtime::global().spawn([handle] { handle.resume(); });
  }

 private:
  explicit Task(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// Awaits an operation that reports its outcome, once, to a callback on any
// thread: `start` is given that callback. The task resumes on a worker. What
// `start` and the operation use besides the callback, they own: the task may
// go on, and end, before they have returned.
template <class T>
class Completion {
 public:
  using Start = std::function<void(std::function<void(T)>)>;
  explicit Completion(Start start) : start_(std::move(start)) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    // The callback may run before `start` returns, on another thread, and
    // resume the task there, which may end it and free this object with its
    // frame: the start function runs from a local of this call, and nothing
    // here touches the frame after the call.
    Start start = std::move(start_);
    start([this, waiting](T value) {
      result_.emplace(std::move(value));
      Runtime::global().spawn([waiting] { waiting.resume(); });
    });
  }
  T await_resume() { return std::move(*result_); }

 private:
  Start start_;
  std::optional<T> result_;
};

// Runs `call` on the pool for blocking work; the task waits for its result
// without holding a worker.
template <class F, class R = std::invoke_result_t<F&>>
Completion<std::expected<R, BlockingFailure>> onBlockingPool(F call) {
  using Result = std::expected<R, BlockingFailure>;
  return Completion<Result>([call = std::move(call)](std::function<void(Result)> done) mutable {
    auto value = std::make_shared<std::optional<R>>();
    Runtime::global().runBlockingThen(
        [value, call = std::move(call)]() mutable { value->emplace(call()); },
        [value, done = std::move(done)](std::expected<void, BlockingFailure> outcome) {
          if (!outcome) {
            done(std::unexpected(outcome.error()));
          } else {
            done(std::move(**value));
          }
        });
  });
}

}  // namespace vaelt::runtime
