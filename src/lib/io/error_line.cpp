#include "lib/io/error_line.hpp"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <span>
#include <string>

#include "lib/text/quote.hpp"
#include "lib/utf8/utf8.hpp"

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
std::timed_mutex& standardErrorLock() {
  static std::timed_mutex lock;
  return lock;
}

// Under the lock: whether the last line written was cut off before its line
// feed by a standard error that took no more.
bool lineLeftOpen = false;

using Clock = std::chrono::steady_clock;

// How long a line waits for standard error to take anything, whether it
// writes or waits for the lock: a slow reader loses nothing, a reader that
// stopped costs each line about this much.
constexpr auto kPatience = std::chrono::milliseconds(100);

// When standard error last took bytes.
std::atomic<Clock::rep> lastProgress{0};

void noteProgress() { lastProgress.store(Clock::now().time_since_epoch().count()); }

// The end of the wait for a line begun at `start`: a tenth of a second after
// that, or after the last bytes standard error took, whichever is later.
Clock::time_point patienceEnds(Clock::time_point start) {
  const Clock::time_point progress{Clock::duration(lastProgress.load())};
  return std::max(progress, start) + kPatience;
}

// Takes the lock, waiting while its holder's writes still go out.
bool lockWhileMoving(std::timed_mutex& lock, Clock::time_point start) {
  while (!lock.try_lock_for(std::chrono::milliseconds(10))) {
    if (Clock::now() >= patienceEnds(start)) return false;
  }
  return true;
}

// `line` as it may be shown: valid UTF-8, one line, at most kLongestErrorLine
// bytes. Only a leading part of a long line is looked at: every byte becomes
// at least one byte of the result, so what lies beyond can never show.
std::string cleanLine(std::string_view line) {
  const std::string text = utf8::repair(line.substr(0, kLongestErrorLine));
  const std::size_t room = kLongestErrorLine - kCutMark.size();
  std::string out;
  out.reserve(text.size());
  std::size_t fits = 0;  // the length of the whole characters within `room`
  for (std::size_t at = 0; at < text.size() && out.size() <= kLongestErrorLine;) {
    const auto decoded = utf8::decodeOne(text, at);
    const std::size_t length = decoded ? decoded->length : 1;  // always one: repaired
    if (decoded && text::breaksLine(decoded->character)) {
      text::appendEscaped(out, decoded->character);
    } else {
      out.append(text, at, length);
    }
    at += length;
    if (out.size() <= room) fits = out.size();
  }
  if (line.size() > kLongestErrorLine || out.size() > kLongestErrorLine) {
    out.resize(fits);
    out += kCutMark;
  }
  return out;
}

// One write that does not wait. A pipe or a socket is asked not to wait for
// this write alone, leaving the flags of the description, which the parent
// shares, as they are; where that cannot be asked, the write is no larger
// than what a pipe with any room at all takes whole.
ssize_t writeWithoutWaiting(int fd, std::span<const std::uint8_t> piece, bool pipeOrSocket) {
  if (pipeOrSocket) {
    iovec vector{const_cast<std::uint8_t*>(piece.data()), piece.size()};
    const ssize_t written = ::pwritev2(fd, &vector, 1, -1, RWF_NOWAIT);
    if (written >= 0 || errno == EAGAIN || errno == EINTR) return written;
  }
  return ::write(fd, piece.data(), piece.size());
}

// Writes as much of `bytes`, a line begun at `start`, to standard error as
// it takes while it moves; gives how much that was.
std::size_t writeWhileMoving(std::span<const std::uint8_t> bytes, Clock::time_point start) {
  struct stat status {};
  const bool pipeOrSocket = ::fstat(STDERR_FILENO, &status) == 0 &&
                            (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(patienceEnds(start) - Clock::now());
    if (left.count() <= 0) break;
    pollfd ready{.fd = STDERR_FILENO, .events = POLLOUT, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0 || (ready.revents & (POLLERR | POLLNVAL)) != 0) break;
    const auto piece = bytes.subspan(done, std::min<std::size_t>(bytes.size() - done, PIPE_BUF));
    const ssize_t written = writeWithoutWaiting(STDERR_FILENO, piece, pipeOrSocket);
    if (written < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (written <= 0) break;
    done += static_cast<std::size_t>(written);
    noteProgress();
  }
  return done;
}

}  // namespace

void writeErrorLines(std::initializer_list<std::string_view> lines) noexcept {
  try {
    const Clock::time_point start = Clock::now();
    std::string whole;
    for (const std::string_view line : lines) whole.append(cleanLine(line)).push_back('\n');

    const int savedErrno = errno;
    auto& lock = standardErrorLock();
    if (lockWhileMoving(lock, start)) {
      const std::lock_guard held(lock, std::adopt_lock);
      SigpipeGuard guard;
      if (lineLeftOpen) whole.insert(0, 1, '\n');
      // A line that cannot be written is dropped: there is nowhere left to say so.
      const std::size_t written = writeWhileMoving(
          std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()), start);
      if (written > 0) lineLeftOpen = whole[written - 1] != '\n';
    }
    errno = savedErrno;
  } catch (...) {
    // Out of memory for the line: drop it, as for a missing standard error.
  }
}

void writeErrorLine(std::string_view line) noexcept { writeErrorLines({line}); }

}  // namespace vaelt::io
