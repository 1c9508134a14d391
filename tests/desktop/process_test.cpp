#include "desktop/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "desktop/open_file.hpp"
#include "support/files.hpp"

namespace vaelt::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRecordVariable = "VAELT_TEST_DESCRIPTOR_RECORD";

// Started by the tests below, this test program only writes the numbers of
// the descriptors it was started with into the file the variable names, and
// ends before any test runs.
[[maybe_unused]] const bool listedDescriptors = [] {
  const char* record = std::getenv(kRecordVariable);
  if (record == nullptr) return false;
  std::string numbers;
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    const std::string own = std::to_string(::dirfd(folder));
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != ".." && name != own) numbers += name + "\n";
    }
    ::closedir(folder);
  }
  const std::string part = std::string(record) + ".part";
  std::ofstream(part) << numbers << "end\n";
  ::rename(part.c_str(), record);
  std::_Exit(0);
}();

// The numbers the started program listed, once it has.
std::vector<std::string> waitForRecord(const fs::path& record) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  std::vector<std::string> numbers;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line) && line != "end";) numbers.push_back(line);
  std::ranges::sort(numbers);
  return numbers;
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

TEST(SpawnProgram, TheStartedProgramGetsOnlyTheStandardDescriptors) {
  std::vector<std::string> standard;
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) standard.push_back(std::to_string(fd));
  }
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Case {
    const char* name;
    // Starts this test program with the record variable set, from a forked
    // child that has opened descriptors without close-on-exec.
    std::function<void()> start;
  };
  const Case cases[] = {
      {"an installer",
       [&] {
         const auto started = openFileWithParameters(self, "");
         if (!started) std::_Exit(3);
         int status = 0;
         ::waitpid(*started, &status, 0);
         std::_Exit(0);
       }},
      {"the program started again", [] { relaunchAndExit(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir folder;
    const fs::path record = folder.path() / "descriptors";
    const pid_t child = ::fork();
    if (child == 0) {
      openInheritableDescriptors();
      ::setenv(kRecordVariable, record.c_str(), 1);
      c.start();
      std::_Exit(4);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(waitForRecord(record), standard);
  }
}

}  // namespace
}  // namespace vaelt::desktop
