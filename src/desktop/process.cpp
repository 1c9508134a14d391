#include "desktop/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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

// In the new process, between fork and exec: only system calls, nothing
// that allocates or locks. Descriptors 0, 1 and 2 only, the state the
// program was started with, then the first candidate that starts. A
// failure's error goes to `report`, which closes by itself at exec.
[[noreturn]] void becomeProgram(char* const candidates[], char* const argv[], char* const envp[],
                                int report) {
  const auto kept = static_cast<unsigned>(report);
  if (kept > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, kept - 1, 0);
  ::close_range(kept + 1, ~0U, 0);
  restoreStartState();
  // As a search of PATH does: a candidate that is missing or may not be run
  // leads to the next; any other failure ends the search.
  int error = ENOENT;
  bool denied = false;
  for (char* const* candidate = candidates; *candidate != nullptr; ++candidate) {
    ::execve(*candidate, argv, envp);
    error = errno;
    denied = denied || error == EACCES;
    if (error != EACCES && !isMissing(error)) break;
  }
  if (denied && isMissing(error)) error = EACCES;
  while (::write(report, &error, sizeof error) < 0 && errno == EINTR) {
  }
  ::_exit(127);
}

}  // namespace

// The system's spawn call cannot set a resource limit in the new process,
// and lowering it on the new process after the start races with the
// program reading it (the program started again raises it at once), so the
// process is forked and set up by hand. _Fork runs no fork handlers, and
// the child makes system calls only.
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

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return io::osFailure();
  const io::Descriptor reportRead(report[0]);
  io::Descriptor reportWrite(report[1]);
  // No handler of this process may run in the child before it has put every
  // signal back to its default.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &previous);
  const pid_t child = ::_Fork();
  if (child == 0) {
    ::close(reportRead.get());
    becomeProgram(candidates.data(), argv, envp.data(), reportWrite.get());
  }
  const int forkError = errno;
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Only the child may hold the write end open, or the read below never ends.
  reportWrite = io::Descriptor();
  if (child < 0) return io::osFailure(forkError);
  // The report closes without a word when the exec succeeded.
  int error = 0;
  ssize_t got = 0;
  while ((got = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  if (got != static_cast<ssize_t>(sizeof error)) return child;
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  return io::osFailure(error);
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
