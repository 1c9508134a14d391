/*
 * Starts a program with a Windows-style parameter text: a path is first given its owner's execute
 * bit, the text is split into argv, and spawnProgram starts the program without waiting.
 */
#include "desktop/open_file.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "desktop/process.hpp"
#include "lib/cmdline/cmdline.hpp"

namespace vaelt::desktop {
namespace {

// Files written by the program come without an execute bit, which a Windows
// program does not need.
std::expected<void, io::Error> makeExecutableForOwner(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return io::osFailure();
  // Already executable for its owner: the mode is left alone.
  if ((status.st_mode & S_IXUSR) != 0) return {};
  // Keeps the permission bits and adds the owner's execute bit; 0644 becomes 0744.
  if (::chmod(path.c_str(), (status.st_mode & 07777) | S_IXUSR) != 0) {
    return io::osFailure();
  }
  return {};
}

}  // namespace

std::expected<pid_t, io::Error> openFileWithParameters(const std::string& file,
                                                       std::string_view parameters) {
  const bool isPath = file.find('/') != std::string::npos;
  if (isPath) {
    if (auto made = makeExecutableForOwner(file); !made) return std::unexpected(made.error());
  }

  std::vector<std::string> arguments = cmdline::splitWindowsArguments(parameters);
  std::string program = file;
  std::vector<char*> argv;
  // Room for the program name and the closing null besides the arguments.
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.data());
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  // PATH is searched only for a bare name.
  return spawnProgram(file, argv.data(), !isPath);
}

}  // namespace vaelt::desktop
