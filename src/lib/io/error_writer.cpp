#include "lib/io/error_writer.hpp"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <new>

namespace vaelt::io {
namespace {

struct Queue {
  std::mutex lock;
  std::condition_variable filled;   // the writer waits for text
  std::condition_variable emptied;  // finishers wait for the writer
  std::deque<std::string> texts;
  std::size_t bytes = 0;
  std::uint64_t handedOver = 0;  // texts queued since the start
  std::uint64_t done = 0;        // of those, written or given up
  std::size_t lost = 0;          // lines dropped since the last told of
  bool writing = false;          // a writer thread of this process serves the queue
};

// The queue of this process. A child made by fork gets a fresh one: its
// copy of the parent's may hold waiters and a writer that do not exist in
// the child. The old one is left as it is, its lock held since the fork.
std::atomic<Queue*> current{nullptr};

void lockForFork() { current.load()->lock.lock(); }
void unlockAfterFork() { current.load()->lock.unlock(); }
void freshInChild() {
  if (auto* fresh = new (std::nothrow) Queue) {
    current.store(fresh);
  } else {
    Queue& parents = *current.load();  // for want of better
    parents.writing = false;
    parents.lock.unlock();
  }
}

Queue& queue() {
  static Queue* const first = [] {
    auto* made = new Queue;  // never freed: the writer outlives every static
    current.store(made);
    ::pthread_atfork(&lockForFork, &unlockAfterFork, &freshInChild);
    return made;
  }();
  (void)first;
  return *current.load();
}

// Under the writer thread only: whether the last text written was cut off
// before its line feed, so that the next one starts on a line of its own.
bool lineLeftOpen = false;

// Writes `text` to standard error for as long as that takes; gives up on
// the rest only when standard error fails.
void writeOut(std::string& text) {
  if (lineLeftOpen) text.insert(0, 1, '\n');
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      // A description left non-blocking by whoever shares it: wait here.
      pollfd ready{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
      if (::poll(&ready, 1, -1) >= 0 && (ready.revents & POLLOUT) == 0) break;
      continue;
    }
    break;  // closed, a reader gone, a full disk: nowhere left to say so
  }
  if (written > 0) lineLeftOpen = text[written - 1] != '\n';
}

void* serve(void* argument) {
  Queue& q = *static_cast<Queue*>(argument);
  ::pthread_setname_np(::pthread_self(), "failure lines");
  for (;;) {
    std::string text;
    {
      std::unique_lock held(q.lock);
      q.filled.wait(held, [&q] { return !q.texts.empty(); });
      text = std::move(q.texts.front());
      q.texts.pop_front();
      q.bytes -= text.size();
    }
    try {
      writeOut(text);
    } catch (...) {
      // No memory for a line feed in front: the text is given up.
    }
    {
      const std::lock_guard held(q.lock);
      ++q.done;
    }
    q.emptied.notify_all();
  }
}

// Under the queue's lock. The writer runs with every signal blocked: a
// reader that leaves raises SIGPIPE on it, which must not end the process,
// and no handler of the program runs on a thread that may wait for good.
void startWriter(Queue& q) {
  if (q.writing) return;
  sigset_t all;
  sigset_t old;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pthread_t thread;
  if (::pthread_create(&thread, nullptr, &serve, &q) == 0) {
    ::pthread_detach(thread);
    q.writing = true;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

std::size_t linesIn(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Under the queue's lock.
void push(Queue& q, std::string text) {
  const std::string notice = q.lost > 0 ? lostErrorLinesLine(q.lost) : std::string();
  if (q.texts.size() >= kQueuedErrorTexts ||
      q.bytes + notice.size() + text.size() > kQueuedErrorBytes) {
    q.lost += linesIn(text);
    return;
  }
  text.insert(0, notice);
  q.lost = 0;
  q.bytes += text.size();
  q.texts.push_back(std::move(text));
  ++q.handedOver;
  startWriter(q);
  q.filled.notify_one();
}

}  // namespace

std::string lostErrorLinesLine(std::size_t lost) {
  return std::to_string(lost) +
         (lost == 1 ? " failure line was lost" : " failure lines were lost") +
         ": standard error did not keep up\n";
}

void queueErrorText(std::string text) noexcept {
  try {
    Queue& q = queue();
    const std::lock_guard held(q.lock);
    push(q, std::move(text));
  } catch (...) {
    // No memory for the text: dropped, as with no standard error.
  }
}

bool finishErrorText(std::chrono::milliseconds patience) noexcept {
  try {
    Queue& q = queue();
    std::unique_lock held(q.lock);
    if (q.lost > 0) push(q, std::string());
    if (!q.texts.empty()) startWriter(q);
    const std::uint64_t target = q.handedOver;
    return q.emptied.wait_for(held, patience, [&q, target] { return q.done >= target; });
  } catch (...) {
    return false;
  }
}

}  // namespace vaelt::io
