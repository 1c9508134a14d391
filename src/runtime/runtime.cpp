#include "runtime/runtime.hpp"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>

#include "runtime/report.hpp"
#include "runtime/thread.hpp"

namespace vaelt::runtime {
namespace {

constexpr std::size_t kWorkerStack = 2 * 1024 * 1024;
constexpr std::size_t kBlockingStack = 2 * 1024 * 1024;
constexpr std::size_t kMaxBlockingThreads = 512;

void reportNoThread(const SystemError& error) {
  reportFailure("OS can't spawn worker thread: " + error.text());
}

}  // namespace

void reportEscapedException(const std::exception_ptr& thrown) noexcept {
  std::string_view what = "an exception of unknown type";
  try {
    std::rethrow_exception(thrown);
  } catch (const std::exception& escaped) {
    what = escaped.what();
  } catch (...) {
  }
  constexpr std::string_view kEnded = "a task of the run time ended by an exception";
  try {
    reportFailure(std::string(kEnded) + ": " + std::string(what));
  } catch (...) {
    reportFailure(kEnded);  // no memory left for the exception's text
  }
}

std::string_view describe(BlockingFailure failure) {
  switch (failure) {
    case BlockingFailure::Failed:
      return "the blocking call ended without a result";
    case BlockingFailure::NoThread:
      return "no thread could be started for the blocking call";
  }
  return "unknown failure";
}

// Threads are started on demand, up to a limit, and then kept: the run time
// lives for the whole process.
class Runtime::Pool {
 public:
  Pool(std::string name, std::size_t maxThreads, std::size_t stackSize)
      : name_(std::move(name)), maxThreads_(maxThreads), stackSize_(stackSize) {}

  // Queues `job`; fails only when the pool has no thread and cannot start one.
  // A start still under way when this one fails, or when this call leaves
  // the start to it, may fail as well: the job counts as taken only once a
  // thread lives to serve it, and is taken back once no start is left that
  // could give it one. Threads never end, so a job queued while one lives is
  // run.
  std::expected<void, SystemError> submit(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    queue_.push_back(Queued{ticket, std::move(job)});
    std::optional<SystemError> failure;
    for (;;) {
      if (!failure) {
        if (auto started = growIfNeeded(lock); !started) failure = started.error();
      }
      settled_.wait(lock, [this] { return live_ > 0 || starting_ == 0; });
      if (live_ > 0) break;
      if (failure) {
        // No thread ever lived, so the job is still queued. Only it is taken
        // back: the others' callers are waiting here too.
        if (const auto own = std::ranges::find(queue_, ticket, &Queued::ticket);
            own != queue_.end()) {
          queue_.erase(own);
        }
        return std::unexpected(*failure);
      }
      // Every start this call relied on failed: it tries one of its own.
    }
    lock.unlock();
    wake_.notify_one();
    return {};
  }

  // The calling thread of this pool is about to wait for a while: it stops
  // counting against the limit, so queued jobs get a thread of their own
  // instead of waiting behind it.
  void leave() {
    std::unique_lock lock(mutex_);
    --threads_;
    (void)growIfNeeded(lock);
  }
  void rejoin() {
    std::lock_guard lock(mutex_);
    ++threads_;
  }

  static Pool* current() { return current_; }

 private:
  // Starts one more thread when jobs wait and no thread is idle. The thread
  // is counted while it starts, so that no other caller starts one past the
  // limit meanwhile, and no longer once its start failed: no memory for it
  // fails like the system refusing it.
  std::expected<void, SystemError> growIfNeeded(std::unique_lock<std::mutex>& lock) {
    if (idle_ >= queue_.size() || threads_ >= maxThreads_) return {};
    ++threads_;
    ++starting_;
    lock.unlock();
    std::expected<Thread, SystemError> thread = std::unexpected(SystemError{ENOMEM});
    try {
      thread = startThread(name_, stackSize_, [this] { serve(); });
    } catch (const std::bad_alloc&) {
    }
    lock.lock();
    --starting_;
    if (thread) {
      ++live_;
      thread->detach();
    } else {
      --threads_;
    }
    settled_.notify_all();
    if (!thread) return std::unexpected(thread.error());
    return {};
  }

  [[noreturn]] void serve() {
    current_ = this;
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        ++idle_;
        wake_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        job = std::move(queue_.front().job);
        queue_.pop_front();
      }
      try {
        job();
      } catch (...) {
        reportEscapedException(std::current_exception());
      }
    }
  }

  const std::string name_;
  const std::size_t maxThreads_;
  const std::size_t stackSize_;
  std::mutex mutex_;
  std::condition_variable wake_;
  // A start has ended, one way or the other.
  std::condition_variable settled_;
  struct Queued {
    std::uint64_t ticket;
    std::function<void()> job;
  };
  std::deque<Queued> queue_;
  std::uint64_t nextTicket_ = 0;
  // Threads counted against the limit: started or starting, less those
  // waiting outside it (leave).
  std::size_t threads_ = 0;
  std::size_t starting_ = 0;
  // Threads that have started; they run until the process ends.
  std::size_t live_ = 0;
  std::size_t idle_ = 0;
  static thread_local Pool* current_;
};

thread_local Runtime::Pool* Runtime::Pool::current_ = nullptr;

Runtime::Runtime()
    : workers_(std::make_unique<Pool>(
          "async worker", std::max(2U, std::thread::hardware_concurrency()), kWorkerStack)),
      blocking_(std::make_unique<Pool>("blocking worker", kMaxBlockingThreads, kBlockingStack)) {}

Runtime::~Runtime() = default;

Runtime& Runtime::global() {
  // Never destroyed: its threads run until the process ends.
  static Runtime* const instance = new Runtime();
  return *instance;
}

void Runtime::spawn(std::function<void()> task) {
  if (auto submitted = trySpawn(std::move(task)); !submitted) reportNoThread(submitted.error());
}

std::expected<void, SystemError> Runtime::trySpawn(std::function<void()> task) {
  return workers_->submit(std::move(task));
}

void Runtime::runBlockingThen(std::function<void()> call,
                              std::function<void(std::expected<void, BlockingFailure>)> done) {
  auto shared = std::make_shared<std::function<void(std::expected<void, BlockingFailure>)>>(
      std::move(done));
  auto submitted = blocking_->submit([this, shared, call = std::move(call)] {
    std::expected<void, BlockingFailure> outcome;
    try {
      call();
    } catch (...) {
      outcome = std::unexpected(BlockingFailure::Failed);
    }
    spawn([shared, outcome] { (*shared)(outcome); });
  });
  if (!submitted) {
    reportNoThread(submitted.error());
    (*shared)(std::unexpected(BlockingFailure::NoThread));
  }
}

std::expected<void, BlockingFailure> Runtime::runBlockingErased(std::function<void()> job) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    bool failed = false;
  };
  auto shared = std::make_shared<Shared>();
  auto submitted = blocking_->submit([shared, job = std::move(job)] {
    bool failed = false;
    try {
      job();
    } catch (...) {
      failed = true;
    }
    {
      std::lock_guard lock(shared->mutex);
      shared->finished = true;
      shared->failed = failed;
    }
    shared->done.notify_all();
  });
  if (!submitted) {
    reportNoThread(submitted.error());
    return std::unexpected(BlockingFailure::NoThread);
  }
  // A task waiting here does not hold up the other tasks.
  Pool* const waitingWorker = Pool::current() == workers_.get() ? workers_.get() : nullptr;
  if (waitingWorker != nullptr) waitingWorker->leave();
  {
    std::unique_lock lock(shared->mutex);
    shared->done.wait(lock, [&] { return shared->finished; });
  }
  if (waitingWorker != nullptr) waitingWorker->rejoin();
  if (shared->failed) return std::unexpected(BlockingFailure::Failed);
  return {};
}

}  // namespace vaelt::runtime
