#include "lib/io/error_line.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>
#include <string>

#include "lib/io/write.hpp"

namespace vaelt::io {
namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which would end the
// process. Block it for this thread while writing and swallow the one the
// write may have raised, leaving any signal that was pending before alone.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGPIPE);
    blocked_ = pthread_sigmask(SIG_BLOCK, &block, &old_) == 0;
  }

  ~SigpipeGuard() {
    if (!blocked_) return;
    if (!wasPending_) {
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      const timespec zero{0, 0};
      while (sigtimedwait(&pipe, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;

 private:
  sigset_t old_{};
  bool blocked_ = false;
  bool wasPending_ = false;
};

// Every failure line of the process goes out under this lock. A pipe takes
// at most 4 KiB in one piece, so a longer line is several writes, which
// another thread's line would otherwise come between. It is the program's
// own lock, not the stdio stream's: the exit's flush of the streams never
// waits behind a line that a full pipe holds up.
std::mutex& standardErrorLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

void writeErrorLine(std::string_view line) noexcept {
  try {
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line).push_back('\n');

    const int savedErrno = errno;
    {
      const std::lock_guard lock(standardErrorLock());
      SigpipeGuard guard;
      // A line that cannot be written is dropped: there is nowhere left to say so.
      (void)writeAll(STDERR_FILENO,
                     std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()));
    }
    errno = savedErrno;
  } catch (...) {
    // Out of memory for the line: drop it, as for a missing standard error.
  }
}

}  // namespace vaelt::io
