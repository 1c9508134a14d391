// Runs a piece of a test in a child process with a time limit, so that code
// that hangs or eats memory without end fails the test instead of stopping
// it, or the machine.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <expected>
#include <fstream>
#include <functional>
#include <string>

namespace vaelt::testing_support {

namespace detail {

// The process's data size now, in bytes (VmData), or 0 when unknown.
inline rlim_t currentDataSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmData:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  }
  return 0;
}

}  // namespace detail

// Runs `work` in a child process and gives the text it returned. Fails with a
// description when the child does not end within `limit` (it is killed then),
// or ends in any other way than returning: a signal, an exception.
// The child may grow its data by `memoryHeadroom` bytes at most, so that a
// runaway allocation ends it quickly instead of filling the machine.
inline std::expected<std::string, std::string> runWithTimeLimit(
    const std::function<std::string()>& work, std::chrono::milliseconds limit,
    rlim_t memoryHeadroom = rlim_t{512} << 20) {
  constexpr int kThrew = 70;
  constexpr int kCannotAnswer = 71;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(pipeFds[0]);
    rlimit data{};
    ::getrlimit(RLIMIT_DATA, &data);
    data.rlim_cur = detail::currentDataSize() + memoryHeadroom;
    ::setrlimit(RLIMIT_DATA, &data);
    // The child never returns into the test: it ends here, whatever `work`
    // does, or the rest of the tests would run twice.
    std::string result;
    try {
      result = work();
    } catch (...) {
      ::_exit(kThrew);
    }
    for (std::size_t at = 0; at < result.size();) {
      const ssize_t written = ::write(pipeFds[1], result.data() + at, result.size() - at);
      if (written <= 0) ::_exit(kCannotAnswer);
      at += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(pipeFds[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string output;
  bool timedOut = false;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready{.fd = pipeFds[0], .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(pipeFds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    output.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(pipeFds[0]);
  if (timedOut) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (timedOut) {
    return std::unexpected("did not end within " + std::to_string(limit.count()) + " ms");
  }
  if (WIFSIGNALED(status)) {
    return std::unexpected("ended by signal " + std::to_string(WTERMSIG(status)));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kThrew) {
    return std::unexpected("ended with an exception");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("ended with status " + std::to_string(WEXITSTATUS(status)));
  }
  return output;
}

}  // namespace vaelt::testing_support
