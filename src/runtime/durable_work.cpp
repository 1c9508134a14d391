#include "runtime/durable_work.hpp"

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>

#include "runtime/runtime.hpp"
#include "runtime/thread.hpp"

namespace vaelt::runtime {
namespace {

// File operations and a failure line; the stack is reserved, not committed.
constexpr std::size_t kDurableStack = 1024 * 1024;

thread_local bool inDurableJob = false;

void runJob(const std::function<void()>& job) noexcept {
  inDurableJob = true;
  try {
    job();
  } catch (...) {
    reportEscapedException(std::current_exception());
  }
  inDurableJob = false;
}

// One queue for the whole process, served by one thread that is started with
// the first job and then kept: the process ends without stopping it.
//
// A child made by fork has no such thread, and the parent's jobs are not its
// own: it starts with a fresh queue of its own. The parent's queue is locked
// across the fork, so the child never gets it half changed.
class DurableQueue {
 public:
  static DurableQueue& global() {
    static const bool once = [] {
      instance_ = new DurableQueue();
      ::pthread_atfork([] { instance_->mutex_.lock(); }, [] { instance_->mutex_.unlock(); },
                       [] { instance_ = new DurableQueue(); });
      return true;
    }();
    (void)once;
    return *instance_;
  }

  void queue(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    if (!started_) {
      // Started under the lock, so that two first callers start one thread.
      auto thread = startThread("durable work", kDurableStack, [this] { serve(); });
      if (thread) {
        thread->detach();
        started_ = true;
      }
    }
    ++queued_;
    if (started_) {
      jobs_.push_back(std::move(job));
      lock.unlock();
      wake_.notify_all();
      return;
    }
    // No thread: no job of the queue is waiting either, as jobs are only
    // queued where a thread serves them.
    lock.unlock();
    {
      std::lock_guard running(running_);
      runJob(job);
    }
    finishOne();
  }

  bool wait(std::chrono::milliseconds limit) {
    if (inDurableJob) return true;
    std::unique_lock lock(mutex_);
    const std::uint64_t target = queued_;
    return wake_.wait_for(lock, limit, [&] { return finished_ >= target; });
  }

 private:
  DurableQueue() = default;

  [[noreturn]] void serve() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      {
        std::lock_guard running(running_);
        runJob(job);
      }
      job = nullptr;
      finishOne();
    }
  }

  void finishOne() {
    {
      std::lock_guard lock(mutex_);
      ++finished_;
    }
    wake_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::uint64_t queued_ = 0;
  std::uint64_t finished_ = 0;
  bool started_ = false;
  // Held while a job runs, so that jobs run on the calling thread, for want
  // of a thread of the queue, still run one at a time.
  std::mutex running_;

  // Never destroyed; replaced, not freed, in a child made by fork.
  static DurableQueue* instance_;
};

DurableQueue* DurableQueue::instance_ = nullptr;

}  // namespace

void queueDurableWork(std::function<void()> job) { DurableQueue::global().queue(std::move(job)); }

bool waitForDurableWork(std::chrono::milliseconds limit) noexcept {
  try {
    return DurableQueue::global().wait(limit);
  } catch (...) {
    return false;
  }
}

}  // namespace vaelt::runtime
