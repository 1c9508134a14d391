/*
 * Starts and ends the test's child processes with posix_spawn and waitid. start gives the child
 * its standard streams, handed-over descriptors, a process group of its own and default signals;
 * adopt wraps a child the test inherited as subreaper. Each Process owns one pid: poll and waitFor
 * check its state with WNOWAIT without reaping it, so the pid and the group id stay reserved until
 * stop has signalled the whole group and then reaps it. Moves hand the pid over and leave -1
 * behind, and destruction or move-assignment over a live pid stops it. run chains these to run a
 * program to its end and collect its output.
 */
#include "e2e/support/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace vaelt::e2e {
namespace {

// Formats like perror, "what: message", for an errno value the caller captured before any later
// call could change it.
std::string errnoText(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// The process's state without reaping it: while the leader stays a zombie its
// id, which is also the group's id, cannot be taken by another process.
std::optional<ExitStatus> peek(pid_t pid) {
  siginfo_t info{};
  // WNOHANG returns at once with si_pid 0 while the child runs, and WNOWAIT leaves an ended child
  // a zombie. Interrupted calls are retried.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return ExitStatus{.exited = false, .code = 0, .signal = 0};
  }
  if (info.si_pid == 0) return std::nullopt;
  // CLD_EXITED carries the exit code in si_status; for a child killed or dumped by a signal,
  // si_status is the signal number.
  if (info.si_code == CLD_EXITED) return ExitStatus{.exited = true, .code = info.si_status};
  return ExitStatus{.exited = false, .code = 0, .signal = info.si_status};
}

}  // namespace

std::string describe(const ExitStatus& status) {
  return status.exited ? "exit status " + std::to_string(status.code)
                       : "signal " + std::to_string(status.signal);
}

// Both spawn objects are destroyed on every path through cleanUp. cleanUp also closes the high
// copies in the parent once the child has its own.
std::expected<Process, std::string> Process::start(ProcessOptions options) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);

  // Copies above the usual numbers, so that handing several descriptors over
  // cannot overwrite one with another; the copies close at exec.
  std::vector<int> copies;
  auto cleanUp = [&] {
    for (int fd : copies) close(fd);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  };
  for (auto [from, to] : options.passFds) {
    // F_DUPFD_CLOEXEC with 100 picks the lowest free number at or above 100. Example: for passFds
    // {{5,3},{3,4}}, dup2 straight from the originals would make 3 a copy of 5 before 3 is copied
    // to 4; from copies 100 and 101 both land right.
    int copy = fcntl(from, F_DUPFD_CLOEXEC, 100);
    if (copy < 0) {
      int code = errno;
      cleanUp();
      return std::unexpected(errnoText("cannot copy a descriptor for the child", code));
    }
    copies.push_back(copy);
  }

  // The opens run before the dup2s below, so a passFds target of 0, 1 or 2 replaces the
  // redirection made here.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, options.stdoutPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, options.stderrPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (std::size_t i = 0; i < copies.size(); ++i) {
    // dup2 onto a different number leaves the child's descriptor without close-on-exec, so it
    // survives exec while the high copy closes.
    posix_spawn_file_actions_adddup2(&actions, copies[i], options.passFds[i].second);
  }

  // A group of its own; every signal at its default and none blocked, whatever
  // the test process ignores (SIGPIPE) or blocks.
  sigset_t all;
  sigset_t none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // Group id 0 makes the child's group id its own pid, which lets killGroup reach the whole group
  // as -pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);

  std::vector<std::string> argvText;
  argvText.push_back(options.program.string());
  argvText.insert(argvText.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : argvText) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Copied so the char pointers point into strings this function owns for the whole call. The
  // child gets exactly these entries and inherits no others.
  std::vector<std::string> envText = options.environment;
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp returns the error number instead of setting errno.
  int code = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  cleanUp();
  if (code != 0) return std::unexpected(errnoText("cannot start " + argvText[0], code));
  return Process(std::move(options), pid);
}

std::expected<Process, std::string> Process::adopt(pid_t pid, std::filesystem::path stdoutPath,
                                                   std::filesystem::path stderrPath) {
  siginfo_t info{};
  // The same non-reaping check as peek, used only to confirm that pid is a child of this process.
  // A child that has already ended is accepted.
  while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) {
      return std::unexpected(errnoText("process " + std::to_string(pid) + " is no child", errno));
    }
  }
  ProcessOptions options;
  options.stdoutPath = std::move(stdoutPath);
  options.stderrPath = std::move(stderrPath);
  // leadsGroup is false because the adopted process was not put in a group of its own, so signals
  // go to its pid alone.
  return Process(std::move(options), pid, false);
}

std::expected<void, std::string> adoptOrphans() {
  // Orphaned descendants are then reparented to the test process rather than to an outer subreaper
  // or init, so adopt and waitpid can reach them.
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    return std::unexpected(errnoText("prctl(PR_SET_CHILD_SUBREAPER)", errno));
  }
  return {};
}

// The moved-from object keeps its other fields but gets a pid of -1, so its destructor does
// nothing.
Process::Process(Process&& other) noexcept
    : options_(std::move(other.options_)),
      pid_(std::exchange(other.pid_, -1)),
      leadsGroup_(other.leadsGroup_),
      status_(other.status_) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The process this object held is stopped, with the default grace, before it is replaced.
    if (pid_ > 0) stop();
    options_ = std::move(other.options_);
    pid_ = std::exchange(other.pid_, -1);
    leadsGroup_ = other.leadsGroup_;
    status_ = other.status_;
  }
  return *this;
}

Process::~Process() {
  // Allows only a 500 ms grace after SIGTERM before SIGKILL.
  if (pid_ > 0) stop(std::chrono::milliseconds(500));
}

std::optional<ExitStatus> Process::poll() {
  // Once known, the status is cached, so later calls do not ask the system again and stop can reap
  // without losing it.
  if (!status_ && pid_ > 0) status_ = peek(pid_);
  return status_;
}

std::optional<ExitStatus> Process::waitFor(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Checks every 5 ms; a zero limit still checks once.
  while (!poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Process::killGroup(int signal) const {
  // While it is not reaped, the process's id cannot name another process.
  kill(leadsGroup_ ? -pid_ : pid_, signal);
}

ExitStatus Process::stop(std::chrono::milliseconds grace) {
  // Already stopped or moved from: returns the cached status, or, if none was seen, an ExitStatus
  // with exited false and signal 0.
  if (pid_ <= 0) return status_.value_or(ExitStatus{});
  if (!poll()) {
    killGroup(SIGTERM);
    // After SIGKILL, waits up to 10 s more for the death to show. The group kill and the blocking
    // waitpid below follow either way.
    if (!waitFor(grace)) {
      killGroup(SIGKILL);
      waitFor(std::chrono::seconds(10));
    }
  }
  // What the leader left behind (web processes, launched handlers) ends with it.
  killGroup(SIGKILL);
  int ignored = 0;
  // Reaps the zombie and so releases the pid; only EINTR is retried.
  while (waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return status_.value_or(ExitStatus{});
}

std::string Process::stdoutText() const { return readFile(options_.stdoutPath); }
std::string Process::stderrText() const { return readFile(options_.stderrPath); }

std::string Process::stderrLines(std::size_t lines, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Rereads the whole file every 10 ms until it holds at least `lines` newline characters. A
  // partial last line does not count.
  std::string text = stderrText();
  while (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) < lines &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    text = stderrText();
  }
  return text;
}

std::expected<RunResult, std::string> run(const std::filesystem::path& program,
                                          std::vector<std::string> args,
                                          std::vector<std::string> environment,
                                          const std::filesystem::path& scratch,
                                          std::chrono::milliseconds limit) {
  // The atomic counter plus the test process's pid keep file names distinct between threads of one
  // test process and across test processes sharing scratch. Example: the third run of pid 4242
  // writes run-4242-2.out and run-4242-2.err.
  static std::atomic<int> counter = 0;
  auto stem = "run-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
  auto started = Process::start({.program = program,
                                 .args = std::move(args),
                                 .environment = std::move(environment),
                                 .stdoutPath = scratch / (stem + ".out"),
                                 .stderrPath = scratch / (stem + ".err"),
                                 .passFds = {}});
  if (!started) return std::unexpected(started.error());
  RunResult result;
  // Taken before stop, so a run cut off by the limit reports no status even though stop then kills
  // it.
  result.status = started->waitFor(limit);
  // Also reaps the child and kills anything left in its group.
  started->stop();
  result.out = started->stdoutText();
  result.err = started->stderrText();
  std::error_code ignored;
  // The output files are removed once read; removal errors are ignored.
  std::filesystem::remove(started->stdoutPath(), ignored);
  std::filesystem::remove(started->stderrPath(), ignored);
  return result;
}

}  // namespace vaelt::e2e
