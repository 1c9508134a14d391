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
  // Takes on a process the test did not start but has become the parent of
  // (see adoptOrphans()), whose output goes to the given files. It is
  // stopped alone, not by group: it leads none.
  static std::expected<Process, std::string> adopt(pid_t pid,
                                                   std::filesystem::path stdoutPath,
                                                   std::filesystem::path stderrPath);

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
  // Standard error once it holds `lines` whole lines, or what it holds after
  // `limit`: the program's failure lines go out from a thread of their own,
  // a moment after what made them.
  std::string stderrLines(std::size_t lines,
                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  const std::filesystem::path& stdoutPath() const { return options_.stdoutPath; }
  const std::filesystem::path& stderrPath() const { return options_.stderrPath; }

 private:
  Process(ProcessOptions options, pid_t pid, bool leadsGroup = true)
      : options_(std::move(options)), pid_(pid), leadsGroup_(leadsGroup) {}
  void killGroup(int signal) const;

  ProcessOptions options_;
  pid_t pid_ = -1;
  bool leadsGroup_ = true;
  std::optional<ExitStatus> status_;
};

// Makes the test process the parent of every orphan among its descendants
// (a child subreaper), so that a program started by a program the test
// started can be waited for and reaped when its own parent ends.
std::expected<void, std::string> adoptOrphans();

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
