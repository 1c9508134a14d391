// Child processes of a test: started with an environment of the test's
// choosing, each in a process group of its own so that it and whatever it
// starts (web processes, launched handlers) can be stopped by id.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/files.hpp"

namespace vaelt::e2e {

struct ExitStatus {
  // True when the process called exit; false when a signal ended it.
  bool exited = false;
  int code = 0;    // the exit status when exited
  int signal = 0;  // the signal's number otherwise

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

// "exit status 3" or "signal 9", for failure messages.
std::string describe(const ExitStatus& status);

struct ProcessOptions {
  std::filesystem::path program{};
  std::vector<std::string> args{};         // without the program itself
  std::vector<std::string> environment{};  // "NAME=value" entries, the whole environment
  // Where standard output and error go (created or truncated); standard input
  // is /dev/null.
  std::filesystem::path stdoutPath{};
  std::filesystem::path stderrPath{};
  // Descriptors of the caller handed to the child under another number:
  // {caller's fd, child's fd}.
  std::vector<std::pair<int, int>> passFds{};
};

class Process {
 public:
  static std::expected<Process, std::string> start(ProcessOptions options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Stops the process group if the process still runs.
  ~Process();

  pid_t pid() const { return pid_; }

  // The status once the process has ended; nothing while it runs.
  std::optional<ExitStatus> poll();
  // Waits up to `limit` for the process to end.
  std::optional<ExitStatus> waitFor(std::chrono::milliseconds limit);
  // Ends the process and its group: SIGTERM, then SIGKILL after `grace`.
  // Members of the group that outlive the leader get SIGKILL too.
  ExitStatus stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

  std::string stdoutText() const;
  std::string stderrText() const;
  const std::filesystem::path& stdoutPath() const { return options_.stdoutPath; }
  const std::filesystem::path& stderrPath() const { return options_.stderrPath; }

 private:
  Process(ProcessOptions options, pid_t pid) : options_(std::move(options)), pid_(pid) {}
  void killGroup(int signal) const;

  ProcessOptions options_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

using testing_support::readFile;

// Runs a program to its end (killed after `limit`) and gives its status and
// standard output; standard error goes next to standard output in `scratch`.
struct RunResult {
  std::optional<ExitStatus> status;  // nothing when it had to be killed
  std::string out;
  std::string err;
};
std::expected<RunResult, std::string> run(const std::filesystem::path& program,
                                          std::vector<std::string> args,
                                          std::vector<std::string> environment,
                                          const std::filesystem::path& scratch,
                                          std::chrono::milliseconds limit);

}  // namespace vaelt::e2e
