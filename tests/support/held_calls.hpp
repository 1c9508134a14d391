// Runs a piece of a test in a child process whose calls of chosen system
// calls wait for the test: the test takes its own step while the child is
// held just before such a call, then lets the call go on. A race that must
// come between two steps of the code under test then comes there every time,
// without anything in that code made for the test.
#pragma once

#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace vaelt::testing_support {

namespace detail {

// Has every later call of one of `calls` in this process wait for whoever
// holds the returned descriptor; -1 when the system refuses.
inline int holdCalls(const std::vector<int>& calls) {
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
  for (std::size_t i = 0; i < calls.size(); ++i) {
    // Matching, jump over the remaining tests and the "allow" to "hold".
    const auto toHold = static_cast<unsigned char>(calls.size() - i);
    filter.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(calls[i]), toHold, 0));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
  const sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
}

}  // namespace detail

// Runs `work` in a forked child in which every call of one of `calls`
// (system call numbers, SYS_...) waits until `answer` has run in this
// process; `answer` gets the held call as the system reports it (the
// calling thread's id, the call's arguments) and how many held calls came
// before it, and gives 0 to let the call go on or an error number that the
// call then fails with, unmade. Gives the text `work` returned, or how the
// child failed: it did not end within `limit` (it is killed then), or ended
// any other way than by returning. The child's calls made by programs it
// starts are held too.
inline std::expected<std::string, std::string> runAnsweringCalls(
    const std::vector<int>& calls,
    const std::function<int(const seccomp_notif& call, int held)>& answer,
    const std::function<std::string()>& work,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  int result[2];
  int listenerNumber[2];
  int taken[2];
  if (::pipe(result) != 0 || ::pipe(listenerNumber) != 0 || ::pipe(taken) != 0) {
    return std::unexpected(std::string("pipe: ") + std::strerror(errno));
  }
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) return std::unexpected(std::string("fork: ") + std::strerror(errno));
  if (child == 0) {
    ::close(result[0]);
    ::close(listenerNumber[0]);
    // The child keeps its listener open: without one, a held call fails.
    const int listener = detail::holdCalls(calls);
    if (::write(listenerNumber[1], &listener, sizeof listener) != sizeof listener) ::_exit(71);
    ::close(listenerNumber[1]);
    if (listener < 0) ::_exit(72);
    // The test takes the listener from this process, which must still be
    // there then: a child that ended at once would leave it nothing.
    ::close(taken[1]);
    char go = 0;
    if (::read(taken[0], &go, 1) != 1) ::_exit(73);
    ::close(taken[0]);
    std::string text;
    try {
      text = work();
    } catch (...) {
      ::_exit(70);
    }
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t written = ::write(result[1], text.data() + at, text.size() - at);
      if (written <= 0) ::_exit(71);
      at += static_cast<std::size_t>(written);
    }
    ::_exit(0);
  }
  ::close(result[1]);
  ::close(listenerNumber[1]);
  int theirs = -1;
  const bool told = ::read(listenerNumber[0], &theirs, sizeof theirs) == sizeof theirs;
  ::close(listenerNumber[0]);
  // Called directly: the C library's header of these lacks C linkage here.
  const auto pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  const int listener = told && theirs >= 0 && pidfd >= 0
                           ? static_cast<int>(::syscall(SYS_pidfd_getfd, pidfd, theirs, 0))
                           : -1;
  const std::string noListener =
      "cannot hold the child's calls: " + std::string(std::strerror(errno));
  if (pidfd >= 0) ::close(pidfd);
  ::close(taken[0]);
  if (listener >= 0) (void)::write(taken[1], "!", 1);
  ::close(taken[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string output;
  bool timedOut = false;
  int held = 0;
  while (listener >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd ready[2] = {{.fd = result[0], .events = POLLIN, .revents = 0},
                       {.fd = listener, .events = POLLIN, .revents = 0}};
    if (::poll(ready, 2, static_cast<int>(left.count())) <= 0) continue;
    if ((ready[1].revents & POLLIN) != 0) {
      seccomp_notif call{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) {
        const int refused = answer(call, held++);
        seccomp_notif_resp response{};
        response.id = call.id;
        if (refused == 0) {
          response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        } else {
          response.error = -refused;
        }
        ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
      }
    } else if (ready[0].revents != 0) {
      char buffer[4096];
      const ssize_t got = ::read(result[0], buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      output.append(buffer, static_cast<std::size_t>(got));
    }
  }
  if (listener >= 0) ::close(listener);
  ::close(result[0]);
  if (timedOut || listener < 0) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (listener < 0) return std::unexpected(noListener);
  if (timedOut) {
    return std::unexpected("did not end within " + std::to_string(limit.count()) + " ms");
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::unexpected("ended with status " + std::to_string(status));
  }
  return output;
}

// The same, every call let go on once `atCall` has run.
inline std::expected<std::string, std::string> runWatchingHeldCalls(
    const std::vector<int>& calls,
    const std::function<void(const seccomp_notif& call, int held)>& atCall,
    const std::function<std::string()>& work,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return runAnsweringCalls(
      calls,
      [&atCall](const seccomp_notif& call, int held) {
        atCall(call, held);
        return 0;
      },
      work, limit);
}

// The same, with `atCall` given the call's number alone.
inline std::expected<std::string, std::string> runHoldingCalls(
    const std::vector<int>& calls, const std::function<void(int call, int held)>& atCall,
    const std::function<std::string()>& work,
    std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  return runWatchingHeldCalls(
      calls, [&atCall](const seccomp_notif& call, int held) { atCall(call.data.nr, held); }, work,
      limit);
}

}  // namespace vaelt::testing_support
