#include "desktop/start_state.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>

extern char** environ;

namespace vaelt::desktop {
namespace {

// RLIM_INFINITY when the limit was not changed.
std::atomic<rlim_t> startLimit{RLIM_INFINITY};

// Signal sets as the kernel keeps them: signal n is bit n - 1.
using SignalBits = std::uint64_t;
constexpr int kLastSignal = 64;
constexpr SignalBits bitOf(int number) { return SignalBits{1} << (number - 1); }

std::atomic<SignalBits> ignoredAtStart{0};
std::atomic<SignalBits> blockedAtStart{0};

// The kernel's form of an action; the handler is its first word on every
// architecture, and all zeros is the default action with no flags and no
// mask.
struct KernelAction {
  unsigned long words[4];
};

struct OwnEntries {
  std::mutex mutex;
  // The name and the "NAME=value" text put into the environment for it.
  std::vector<std::pair<std::string, const char*>> entries;
  // Arrays the environment pointed to before: a thread reading the
  // environment may still walk one, so none is ever freed.
  std::vector<char**> retired;
};

OwnEntries& ownEntries() {
  static OwnEntries* entries = new OwnEntries();
  return *entries;
}

bool isOwnEntry(const OwnEntries& own, const char* entry) {
  return std::ranges::any_of(own.entries, [entry](const auto& e) { return e.second == entry; });
}

}  // namespace

void raiseOpenFilesLimit() noexcept {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  const rlim_t given = limit.rlim_cur;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) == 0) startLimit.store(given);
}

std::optional<rlim_t> startOpenFilesLimit() noexcept {
  const rlim_t given = startLimit.load();
  if (given == RLIM_INFINITY) return std::nullopt;
  return given;
}

// Through the system calls here and below: the C library refuses to show or
// touch the signals it keeps for itself, and its spawn call leaves them
// ignored in every program it starts, so the program itself may have been
// started so.
void captureStartSignals() noexcept {
  // The C library's own signals lie between the kernel's first real-time
  // signal and the library's.
  SignalBits library = 0;
  for (int number = 32; number < SIGRTMIN; ++number) library |= bitOf(number);
  SignalBits ignored = 0;
  for (int number = 1; number <= kLastSignal; ++number) {
    KernelAction action{};
    if (::syscall(SYS_rt_sigaction, number, nullptr, &action, sizeof(SignalBits)) == 0 &&
        action.words[0] == reinterpret_cast<unsigned long>(SIG_IGN)) {
      ignored |= bitOf(number);
    }
  }
  SignalBits blocked = 0;
  if (::syscall(SYS_rt_sigprocmask, SIG_BLOCK, nullptr, &blocked, sizeof blocked) != 0) {
    blocked = 0;
  }
  ignoredAtStart.store(ignored & ~library);
  blockedAtStart.store(blocked & ~library);
}

void restoreStartState() noexcept {
  const SignalBits ignored = ignoredAtStart.load();
  for (int number = 1; number <= kLastSignal; ++number) {
    if (number == SIGKILL || number == SIGSTOP) continue;
    KernelAction action{};
    if ((ignored & bitOf(number)) != 0) action.words[0] = reinterpret_cast<unsigned long>(SIG_IGN);
    ::syscall(SYS_rt_sigaction, number, &action, nullptr, sizeof(SignalBits));
  }
  if (const auto given = startOpenFilesLimit()) {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = std::min(*given, limit.rlim_max);
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
  }
  const SignalBits mask = blockedAtStart.load();
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &mask, nullptr, sizeof mask);
}

void setOwnVariable(const char* name, const char* value) {
  OwnEntries& own = ownEntries();
  const std::lock_guard lock(own.mutex);
  if (std::getenv(name) != nullptr) return;
  // setenv may free the array that a concurrent getenv walks, and the
  // engine's memory allocator runs a thread from before main. A new array
  // with the entry added is published in one store instead, and the old one
  // stays valid.
  std::size_t count = 0;
  while (environ[count] != nullptr) ++count;
  char** fresh = new char*[count + 2];
  std::copy(environ, environ + count, fresh);
  const std::string text = std::string(name) + "=" + value;
  char* entry = new char[text.size() + 1];
  std::memcpy(entry, text.c_str(), text.size() + 1);
  fresh[count] = entry;
  fresh[count + 1] = nullptr;
  own.retired.push_back(environ);
  own.entries.emplace_back(name, entry);
  __atomic_store_n(&environ, fresh, __ATOMIC_RELEASE);
}

std::vector<std::string> ownVariables() {
  OwnEntries& own = ownEntries();
  const std::lock_guard lock(own.mutex);
  std::vector<std::string> names;
  for (const auto& [name, entry] : own.entries) {
    for (char** current = environ; *current != nullptr; ++current) {
      if (*current == entry) names.push_back(name);
    }
  }
  return names;
}

std::vector<std::string> childEnvironment() {
  OwnEntries& own = ownEntries();
  const std::lock_guard lock(own.mutex);
  std::vector<std::string> entries;
  for (char** current = environ; *current != nullptr; ++current) {
    if (!isOwnEntry(own, *current)) entries.emplace_back(*current);
  }
  return entries;
}

}  // namespace vaelt::desktop
