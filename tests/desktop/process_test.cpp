#include "desktop/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "desktop/open_file.hpp"
#include "desktop/start_state.hpp"
#include "support/files.hpp"
#include "support/held_calls.hpp"
#include "support/process_copies.hpp"
#include "support/scoped_env.hpp"

namespace vaelt::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRecordVariable = "VAELT_TEST_START_RECORD";
constexpr const char* kEngineVariable = "WEBKIT_DISABLE_DMABUF_RENDERER";

// Started by the tests below, this test program only records what it was
// started with into the file the variable names, and ends before any test
// runs: a line "fd N" per open descriptor, its blocked and ignored signals
// as the system shows them, its soft limit on open files and the engine's
// variable.
[[maybe_unused]] const bool recordedStart = [] {
  const char* record = std::getenv(kRecordVariable);
  if (record == nullptr) return false;
  std::string lines;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const std::string own = std::to_string(::dirfd(folder));
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != own) lines += "fd " + name + "\n";
    }
    ::closedir(folder);
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) lines += line + "\n";
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  lines += "nofile " + std::to_string(limit.rlim_cur) + "\n";
  const char* engine = std::getenv(kEngineVariable);
  lines += std::string("engine ") + (engine != nullptr ? engine : "unset") + "\n";
  const std::string part = std::string(record) + ".part";
  std::ofstream(part) << lines << "end\n";
  ::rename(part.c_str(), record);
  std::_Exit(0);
}();

// The lines the started program recorded, once it has, sorted.
std::vector<std::string> waitForRecord(const fs::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> lines;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line) && line != "end";) lines.push_back(line);
  std::ranges::sort(lines);
  return lines;
}

// The recorded lines that begin with `prefix`, without it.
std::vector<std::string> withPrefix(const std::vector<std::string>& lines,
                                    std::string_view prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.starts_with(prefix)) found.push_back(line.substr(prefix.size()));
  }
  return found;
}

// Starts this test program with the record variable set, from a forked
// child that first runs `prepare`, the way the program starts an installer
// or itself again; gives what the started program recorded.
std::vector<std::string> recordOfStart(bool restart, const std::function<void()>& prepare) {
  testing_support::TempDir folder;
  const fs::path record = folder.path() / "record";
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const pid_t child = ::fork();
  if (child == 0) {
    prepare();
    ::setenv(kRecordVariable, record.c_str(), 1);
    if (restart) relaunchAndExit();
    const auto started = openFileWithParameters(self, "");
    if (!started) std::_Exit(3);
    int status = 0;
    ::waitpid(*started, &status, 0);
    std::_Exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return waitForRecord(record);
}

// Descriptors a program typically holds without close-on-exec: a pipe, a
// file, a socket pair.
void openInheritableDescriptors() {
  int fds[2];
  if (::pipe(fds) != 0 || ::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0 ||
      ::open("/dev/null", O_RDONLY) < 0) {
    std::abort();
  }
}

// Has the system refuse close_range in this process and what it starts, as
// an older kernel or a container's seccomp profile does.
void refuseCloseRange() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_close_range, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  const sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) != 0 ||
      ::close_range(3, ~0U, 0) == 0) {
    std::abort();
  }
}

TEST(SpawnProgram, TheStartedProgramGetsOnlyTheStandardDescriptors) {
  std::vector<std::string> standard;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) standard.push_back(std::to_string(fd));
  }
  for (const bool refused : {false, true}) {
    for (const bool restart : {false, true}) {
      SCOPED_TRACE(std::string(restart ? "the program started again" : "an installer") +
                   (refused ? ", close_range refused" : ""));
      const auto record = recordOfStart(restart, [refused] {
        openInheritableDescriptors();
        if (refused) refuseCloseRange();
      });
      EXPECT_EQ(withPrefix(record, "fd "), standard);
    }
  }
}

// Signals as a set the system shows in /proc/PID/status.
std::string signalSet(const std::vector<int>& numbers) {
  std::uint64_t bits = 0;
  for (const int number : numbers) bits |= std::uint64_t{1} << (number - 1);
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(bits));
  return text;
}

// What the program was started with reaches an installer and the program
// started again: signals ignored (nohup's SIGHUP) or blocked (SIGTERM) at
// start. What the program changes for itself does not: it raises its limit
// on open files, sets the engine's variable for itself, a thread of the
// HTTP client blocks SIGPIPE, which the toolkit ignores, and it handles or
// ignores other signals.
TEST(SpawnProgram, TheStartedProgramStartsAsTheProgramWasStarted) {
  const rlim_t given = 64;
  struct Case {
    bool restart;
    const char* userValue;     // the engine's variable as the user set it
    const char* started;       // as the started program has it
    std::vector<int> ignored;  // at start
    std::vector<int> blocked;  // at start
  };
  const Case cases[] = {
      {false, nullptr, "unset", {}, {}},
      {false, "0", "0", {SIGHUP}, {SIGTERM}},
      {false, nullptr, "unset", {SIGCHLD, SIGPIPE}, {}},
      {true, nullptr, "unset", {}, {}},
      {true, "1", "1", {SIGHUP}, {SIGTERM}},
      {true, nullptr, "unset", {SIGCHLD, SIGPIPE}, {SIGTERM, SIGUSR2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.restart ? "restart" : "installer") + ", user's value " +
                 (c.userValue != nullptr ? c.userValue : "unset") + ", ignored at start " +
                 signalSet(c.ignored) + ", blocked at start " + signalSet(c.blocked));
    const auto record = recordOfStart(c.restart, [&] {
      // How the program was started; the C library's own spawn call leaves
      // a signal it keeps for itself ignored in what it starts, and only the
      // system call changes it.
      for (const int number : c.ignored) ::signal(number, SIG_IGN);
      sigset_t blocked;
      sigemptyset(&blocked);
      for (const int number : c.blocked) sigaddset(&blocked, number);
      ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
      const unsigned long ignore[4] = {reinterpret_cast<unsigned long>(SIG_IGN), 0, 0, 0};
      ::syscall(SYS_rt_sigaction, 32, ignore, nullptr, sizeof(unsigned long));
      rlimit limit{};
      ::getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = given;
      if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) std::abort();
      if (c.userValue != nullptr) {
        ::setenv(kEngineVariable, c.userValue, 1);
      } else {
        ::unsetenv(kEngineVariable);
      }
      captureStartSignals();

      // What the program does for itself.
      raiseOpenFilesLimit();
      setOwnVariable(kEngineVariable, "1");
      sigset_t pipe;
      sigemptyset(&pipe);
      sigaddset(&pipe, SIGPIPE);
      ::pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
      ::signal(SIGPIPE, SIG_IGN);
      ::signal(SIGHUP, SIG_IGN);
      ::signal(SIGCHLD, [](int) {});
    });
    EXPECT_EQ(withPrefix(record, "SigBlk:\t"), std::vector<std::string>{signalSet(c.blocked)});
    EXPECT_EQ(withPrefix(record, "SigIgn:\t"), std::vector<std::string>{signalSet(c.ignored)});
    EXPECT_EQ(withPrefix(record, "nofile "), std::vector<std::string>{std::to_string(given)});
    EXPECT_EQ(withPrefix(record, "engine "), std::vector<std::string>{c.started});
  }
}

// However large the program, starting an installer or itself again copies
// none of it on the window's thread: the process that runs the program
// shares the starter's memory until it does, as a thread does.
TEST(SpawnProgram, StartingCopiesNothingOfTheProgramOnItsMainThread) {
  for (const bool restart : {false, true}) {
    SCOPED_TRACE(restart ? "the program started again" : "an installer");
    testing_support::TempDir folder;
    const fs::path record = folder.path() / "record";
    int starts = 0;
    std::vector<std::string> copies;
    const auto ran = testing_support::runWatchingHeldCalls(
        testing_support::processStartCalls(),
        [&](const seccomp_notif& call, int) {
          ++starts;
          if (testing_support::isMainThread(static_cast<pid_t>(call.pid)) &&
              testing_support::copiesMemory(call)) {
            copies.push_back("call " + std::to_string(call.data.nr) + " with " +
                             std::to_string(call.data.args[0]));
          }
        },
        [&] {
          ::setenv(kRecordVariable, record.c_str(), 1);
          if (restart) relaunchAndExit();
          const auto started =
              openFileWithParameters(fs::read_symlink("/proc/self/exe").string(), "");
          if (!started) return started.error().text();
          int status = 0;
          ::waitpid(*started, &status, 0);
          return std::string();
        });
    ASSERT_TRUE(ran) << ran.error();
    EXPECT_EQ(*ran, "");
    EXPECT_FALSE(waitForRecord(record).empty());
    EXPECT_GE(starts, 1);
    EXPECT_EQ(copies, std::vector<std::string>{});
  }
}

// A search of PATH as the system's spawn call makes it, over folders that
// each hold a program "prog" of some kind: "real" one that runs and leaves
// a mark naming its folder, "denied" one that may not be run, "wrong" one
// that is no program, "empty" none; "afile" is a file, not a folder, and
// the working folder "here" holds a real one.
TEST(SpawnProgram, SearchesPathAsTheSystemsSpawnCallDoes) {
  struct Case {
    const char* path;     // of the folders above, by name
    const char* started;  // the folder whose program ran, if one did
    const char* failure;  // otherwise
  };
  const Case cases[] = {
      {"denied:real", "real", nullptr},
      {"denied:empty", nullptr, "Permission denied (os error 13)"},
      {"denied:afile", nullptr, "Permission denied (os error 13)"},
      {"empty::real", "here", nullptr},
      {"afile:real", "real", nullptr},
      {"wrong:real", nullptr, "Exec format error (os error 8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    testing_support::TempDir folder;
    const auto program = [&](const std::string& where, const std::string& text, fs::perms mode) {
      fs::create_directories(folder.path() / where);
      std::ofstream(folder.path() / where / "prog") << text;
      fs::permissions(folder.path() / where / "prog", mode);
    };
    const auto real = [&](const std::string& where) {
      return "#!/bin/sh\n: > '" + (folder.path() / ("ran-" + where)).string() + "'\n";
    };
    program("real", real("real"), fs::perms::owner_all);
    program("here", real("here"), fs::perms::owner_all);
    program("denied", real("denied"), fs::perms::owner_read | fs::perms::owner_write);
    program("wrong", "MZ", fs::perms::owner_all);
    fs::create_directory(folder.path() / "empty");
    std::ofstream(folder.path() / "afile") << "not a folder";
    std::string path;
    for (std::string_view rest = c.path;;) {
      const auto end = rest.find(':');
      const std::string_view element = rest.substr(0, end);
      if (!element.empty()) path += (folder.path() / element).string();
      if (end == std::string_view::npos) break;
      path += ':';
      rest.remove_prefix(end + 1);
    }

    const fs::path working = fs::current_path();
    fs::current_path(folder.path() / "here");
    const auto started = [&] {
      const testing_support::ScopedEnv scopedPath("PATH", path);
      char name[] = "prog";
      char* argv[] = {name, nullptr};
      return spawnProgram("prog", argv, true);
    }();
    fs::current_path(working);

    if (started) {
      int status = 0;
      ::waitpid(*started, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(started ? std::string() : started.error().text(), c.failure ? c.failure : "");
    std::vector<std::string> marks;
    for (const auto& entry : fs::directory_iterator(folder.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("ran-")) marks.push_back(name.substr(4));
    }
    EXPECT_EQ(marks, c.started ? std::vector<std::string>{c.started} : std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vaelt::desktop
