#include "desktop/process.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <system_error>

#include "desktop/failure.hpp"
#include "lib/io/error_line.hpp"
#include "lib/io/file.hpp"
#include "lib/io/os_error.hpp"

extern char** environ;

namespace vaelt::desktop {

std::expected<pid_t, io::Error> spawnProgram(const std::string& file, char* const argv[],
                                             bool searchPath) {
  posix_spawn_file_actions_t actions;
  if (const int error = ::posix_spawn_file_actions_init(&actions); error != 0) {
    return std::unexpected(io::Error::fromErrno(error));
  }
  pid_t child = 0;
  int error = ::posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  // glibc's posix_spawn reports a failed exec (a missing file, one the system
  // cannot run) as its result, so the start fails here and not in the child.
  if (error == 0) {
    error = searchPath ? ::posix_spawnp(&child, file.c_str(), &actions, nullptr, argv, environ)
                       : ::posix_spawn(&child, file.c_str(), &actions, nullptr, argv, environ);
  }
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return std::unexpected(io::Error::fromErrno(error));
  return child;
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
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

void relaunchAndExit() noexcept {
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
