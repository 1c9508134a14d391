// Telling, from a held system call, whether a thread starts a process that
// copies its caller (a fork) rather than one sharing its memory until exec
// (a thread, or a vfork-like start), and whether that thread is its
// process's main one: a fork of a large process stalls the thread that makes
// it, and the window's thread must not be that one.
#pragma once

#include <linux/seccomp.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vaelt::testing_support {

// The system calls that start a process or a thread.
inline std::vector<int> processStartCalls() {
  std::vector<int> calls = {SYS_clone, SYS_clone3};
#ifdef SYS_fork
  calls.push_back(SYS_fork);
#endif
#ifdef SYS_vfork
  calls.push_back(SYS_vfork);
#endif
  return calls;
}

// Whether the held start `call` (one of processStartCalls()) copies the
// caller's memory: the flags are the first argument of clone, the first
// field of the structure clone3 points to, read from the held caller.
inline bool copiesMemory(const seccomp_notif& call) {
  std::uint64_t flags = 0;
  if (call.data.nr == SYS_clone) {
    flags = call.data.args[0];
  } else if (call.data.nr == SYS_clone3) {
    iovec local{.iov_base = &flags, .iov_len = sizeof flags};
    iovec remote{.iov_base = reinterpret_cast<void*>(call.data.args[0]), .iov_len = sizeof flags};
    if (::process_vm_readv(static_cast<pid_t>(call.pid), &local, 1, &remote, 1, 0) !=
        static_cast<ssize_t>(sizeof flags)) {
      return true;
    }
#ifdef SYS_vfork
  } else if (call.data.nr == SYS_vfork) {
    flags = CLONE_VM | CLONE_VFORK;
#endif
  }
  return (flags & CLONE_VM) == 0;
}

// The process of the thread `tid`, held in a call; -1 when it cannot be
// read.
inline pid_t processOfThread(pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Tgid:")) return static_cast<pid_t>(std::stol(line.substr(5)));
  }
  return -1;
}

// Whether the thread `tid`, held in a call, is the main thread of its
// process: its id is its process's.
inline bool isMainThread(pid_t tid) { return processOfThread(tid) == tid; }

}  // namespace vaelt::testing_support
