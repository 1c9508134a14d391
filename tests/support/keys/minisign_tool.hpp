// The minisign tool, driven by tests: signing files with the build's test
// keys and verifying signatures as the tool sees them. The tool's path and
// the keys come from the target vaelt_test_minisign_keys (see its
// CMakeLists.txt) as compile definitions.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace vaelt::testing_support {

// Runs `program` with `args`, standard streams on /dev/null, and waits for
// it. The exit status, or -1 when it could not start or a signal ended it.
inline int runQuietly(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int started =
      posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct MinisignTool {
  std::string program;

  // Signs `file` into `signature` with `secretKey`: prehashed ("ED") unless
  // `legacy`, with `trustedComment` signed into the global signature.
  bool sign(const std::filesystem::path& secretKey, const std::filesystem::path& file,
            const std::filesystem::path& signature, const std::string& trustedComment,
            bool legacy = false) const {
    std::vector<std::string> args{"-S",          "-s", secretKey.string(), "-m",
                                  file.string(), "-x", signature.string(), "-t",
                                  trustedComment};
    if (legacy) args.push_back("-l");
    return runQuietly(program, args) == 0;
  }

  // The tool's verdict on `file`: true when `minisign -V` accepts it.
  bool verifies(const std::filesystem::path& publicKey, const std::filesystem::path& file,
                const std::filesystem::path& signature) const {
    return runQuietly(program, {"-V", "-q", "-p", publicKey.string(), "-m", file.string(), "-x",
                                signature.string()}) == 0;
  }

  // A fresh key pair without a password.
  bool generate(const std::filesystem::path& publicKey,
                const std::filesystem::path& secretKey) const {
    return runQuietly(program,
                      {"-G", "-W", "-f", "-p", publicKey.string(), "-s", secretKey.string()}) == 0;
  }
};

}  // namespace vaelt::testing_support
