#include "desktop/process.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "desktop/failure.hpp"
#include "desktop/start_state.hpp"
#include "lib/io/descriptor.hpp"
#include "lib/io/error_line.hpp"
#include "lib/io/file.hpp"
#include "lib/io/os_error.hpp"
#include "runtime/durable_work.hpp"

namespace vaelt::desktop {

namespace {

namespace fs = std::filesystem;

// Where a program named without a slash may be, in the order a search tries
// them: each folder of PATH (an empty one is the working folder), else of
// the system's default.
std::vector<std::string> searchCandidates(const std::string& file) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (;;) {
    const auto end = rest.find(':');
    const std::string_view folder = rest.substr(0, end);
    candidates.push_back(folder.empty() ? file : std::string(folder) + "/" + file);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return candidates;
}

// A failed exec that says nothing runs under that name.
bool isMissing(int error) {
  return error == ENOENT || error == ENOTDIR || error == ESTALE || error == ENODEV ||
         error == ETIMEDOUT;
}

// Descriptors above standard error, listed while allocating is still
// allowed: what the new process closes one by one when the system refuses
// to close a range (kernels before 5.9, a seccomp profile answering EPERM or
// ENOSYS). One opened after the listing by another thread is the only one
// that can slip through then.
std::vector<int> openDescriptorsAboveStandard() {
  std::vector<int> open;
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    int fd = -1;
    const std::string name = entry->path().filename().string();
    const auto [at, parsed] = std::from_chars(name.data(), name.data() + name.size(), fd);
    if (parsed == std::errc() && at == name.data() + name.size() && fd > STDERR_FILENO) {
      open.push_back(fd);
    }
  }
  return open;
}

// What the new process works from. It shares this process's memory until it
// runs its program and may neither allocate nor lock, so everything is made
// before; `error` is its answer when no candidate starts.
struct StartPlan {
  char* const* candidates;
  char* const* argv;
  char* const* envp;
  const int* open;
  std::size_t openCount;
  int error;
};

// The new process: system calls only. It runs on a stack of its own while
// the starting thread waits, and its errno is that thread's, which the
// caller saves around the start. Descriptors 0, 1 and 2 only, the state the
// program was started with, then the first candidate that starts. Not
// instrumented for addresses: that instrumentation's step before a call
// that never returns takes this stack for a corrupt one and says so on
// standard error.
__attribute__((no_sanitize("address"))) int becomeProgram(void* data) {
  StartPlan& plan = *static_cast<StartPlan*>(data);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (std::size_t i = 0; i < plan.openCount; ++i) ::close(plan.open[i]);
  }
  restoreStartState();
  // As a search of PATH does: a candidate that is missing or may not be run
  // leads to the next; any other failure ends the search.
  int error = ENOENT;
  bool denied = false;
  for (char* const* candidate = plan.candidates; *candidate != nullptr; ++candidate) {
    ::execve(*candidate, plan.argv, plan.envp);
    error = errno;
    denied = denied || error == EACCES;
    if (error != EACCES && !isMissing(error)) break;
  }
  if (denied && isMissing(error)) error = EACCES;
  plan.error = error;
  ::_exit(127);
}

// The new process's stack: ample for the system calls it makes, with room
// for a sanitizer's bookkeeping.
constexpr std::size_t kStartStack = 256 * 1024;

}  // namespace

// The system's spawn call cannot set a resource limit in the new process,
// and lowering it on the new process after the start races with the
// program reading it (the program started again raises it at once), so the
// process is set up by hand, started the way that call starts one: sharing
// this process's memory until it runs its program, with this thread
// waiting. Nothing of this large process is copied, whichever thread starts
// it, the window's included.
std::expected<pid_t, io::Error> spawnProgram(const std::string& file, char* const argv[],
                                             bool searchPath) {
  std::vector<std::string> candidateTexts = searchPath && file.find('/') == std::string::npos
                                                ? searchCandidates(file)
                                                : std::vector<std::string>{file};
  std::vector<char*> candidates;
  for (auto& candidate : candidateTexts) candidates.push_back(candidate.data());
  candidates.push_back(nullptr);
  std::vector<std::string> environmentTexts = childEnvironment();
  std::vector<char*> envp;
  for (auto& entry : environmentTexts) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const std::vector<int> open = openDescriptorsAboveStandard();
  StartPlan plan{.candidates = candidates.data(),
                 .argv = argv,
                 .envp = envp.data(),
                 .open = open.data(),
                 .openCount = open.size(),
                 .error = 0};

  void* stack = ::mmap(nullptr, kStartStack, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return io::osFailure();
  // No handler of this process may run in the new one, which shares its
  // memory, before it has put every signal back: all are blocked, the C
  // library's own too, which only the system call blocks.
  const std::uint64_t all = ~std::uint64_t{0};
  std::uint64_t previous = 0;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, sizeof previous);
  const int savedErrno = errno;
  const pid_t child = ::clone(&becomeProgram, static_cast<char*>(stack) + kStartStack,
                              CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int startError = errno;
  errno = savedErrno;
  ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, sizeof previous);
  ::munmap(stack, kStartStack);
  if (child < 0) return io::osFailure(startError);
  // The new process has run its program, or ended with its error here.
  if (plan.error == 0) return child;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return io::osFailure(plan.error);
}

std::vector<std::string> processArguments() {
  const std::string all = io::readFile("/proc/self/cmdline").value_or(std::string());
  std::vector<std::string> arguments;
  std::string current;
  for (char c : all) {
    if (c == '\0') {
      arguments.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) arguments.push_back(std::move(current));
  return arguments;
}

void holdStandardStreams() noexcept {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number, which is `fd` since the ones below are open.
    io::Descriptor opened(::open("/dev/null", O_RDWR));
    if (opened.get() == fd) {
      opened.release();
    } else if (opened.get() >= 0) {
      ::dup2(opened.get(), fd);
    }
  }
}

void relaunchAndExit() noexcept {
  // The program started again reads what this one recorded.
  (void)runtime::waitForDurableWork(kDurableWorkPatience);
  try {
    std::vector<std::string> arguments = processArguments();
    if (arguments.empty()) arguments.emplace_back("vaelt-desktop");
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The executable's path, whatever the first argument shows; an installer
    // may have replaced the file, so start what is at that path now.
    std::error_code ignored;
    std::string executable = std::filesystem::read_symlink("/proc/self/exe", ignored).string();
    constexpr std::string_view kDeleted = " (deleted)";
    if (executable.ends_with(kDeleted)) executable.resize(executable.size() - kDeleted.size());
    if (executable.empty()) executable = arguments.front();
    if (auto started = spawnProgram(executable, argv.data(), false); !started) {
      io::writeErrorLine("failed to restart the program: " + started.error().text());
    }
  } catch (...) {
  }
  exitProcess(0);
}

}  // namespace vaelt::desktop
