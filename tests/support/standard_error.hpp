// Standard error of the test process, caught in a file for a while, for code
// that reports on it from other threads; or of a child process, for code that
// changes what the whole process shares (its locale, its threads' output).
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "lib/io/error_line.hpp"
#include "support/files.hpp"

namespace vaelt::testing_support {

class StandardErrorCapture {
 public:
  StandardErrorCapture() : path_(folder_.path() / "stderr") {
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (saved_ < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0) std::abort();
    ::close(file);
  }
  ~StandardErrorCapture() {
    io::finishErrorLines(std::chrono::seconds(10));
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  // What was written, once the failure lines written so far went out.
  std::string text() const {
    io::finishErrorLines(std::chrono::seconds(10));
    return readFile(path_);
  }

  // What was written, once it ends in a line feed or `limit` has passed.
  std::string waitForLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string written = text();
    while (!written.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      written = text();
    }
    return written;
  }

 private:
  TempDir folder_;
  std::filesystem::path path_;
  int saved_ = -1;
};

// What `body` writes on standard error, run in a forked child that ends with
// status 0 after it, once its failure lines went out (a body may end the
// child itself with another status).
struct ChildStandardError {
  std::string text;
  bool succeeded = false;  // the child ended by itself with status 0
};

inline ChildStandardError standardErrorOfChild(const std::function<void()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed", false};
  const pid_t pid = ::fork();
  if (pid < 0) return {"fork failed", false};
  if (pid == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDERR_FILENO);
    body();
    io::finishErrorLines(std::chrono::seconds(10));
    ::_exit(0);
  }
  ::close(fds[1]);
  ChildStandardError result;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) {
    result.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.succeeded = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return result;
}

}  // namespace vaelt::testing_support
