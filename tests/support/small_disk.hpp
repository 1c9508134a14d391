// A small disk of a test's own, for a child process of the test (see
// time_limit.hpp): full after 64 KiB, and a place where device nodes may be
// made without touching the machine's own folders.
#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

namespace vaelt::testing_support {

// Gives the calling process a mount namespace of its own and mounts a fresh
// 64 KiB tmpfs, only its owner's, at `folder`; both end with the process.
// Nothing when that worked, else why not.
inline std::optional<std::string> mountSmallDisk(const std::filesystem::path& folder) {
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") != 0) {
    return std::string("no small disk: ") + std::strerror(errno);
  }
  return std::nullopt;
}

}  // namespace vaelt::testing_support
