/*
 * Resolves the files of the test authority, which sit in a folder fixed at build time, and makes
 * this process trust that authority by bind-mounting its bundle over the system bundle inside a
 * mount namespace of the process's own. trustTestAuthority checks before it changes anything: one
 * thread only, then that the bundle exists. Only then does it unshare, make the mounts private and
 * bind the bundle, stopping at the first step that fails with that step's reason.
 */
#include "support/https/authority.hpp"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <system_error>

namespace vaelt::testing_support::https {
namespace {

const std::filesystem::path kFolder = VAELT_TEST_AUTHORITY_DIR;

// Reads errno, so it must run right after the failing call, before anything else can change errno.
std::string failure(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

TlsIdentity identity(Identity which) {
  std::string_view name;
  switch (which) {
    case Identity::Localhost:
      name = "localhost";
      break;
    case Identity::OtherHost:
      name = "other-host";
      break;
    case Identity::SelfSigned:
      name = "self-signed";
      break;
  }
  // For example, Identity::Localhost gives kFolder/localhost.crt and kFolder/localhost.key.
  return {kFolder / (std::string(name) + ".crt"), kFolder / (std::string(name) + ".key")};
}

std::filesystem::path authorityCertificate() { return kFolder / "ca.crt"; }

std::filesystem::path trustBundle() { return kFolder / "bundle.crt"; }

std::expected<void, std::string> trustTestAuthority() {
  std::error_code error;
  // /proc/self/task holds one entry for each thread of this process, so the distance between the
  // iterators is the thread count.
  const auto threads = std::distance(std::filesystem::directory_iterator("/proc/self/task", error),
                                     std::filesystem::directory_iterator());
  if (error) return std::unexpected("/proc/self/task: " + error.message());
  if (threads != 1) {
    return std::unexpected("the process already runs " + std::to_string(threads) +
                           " threads; only the calling one would trust the test authority");
  }
  // This is checked before unshare, so a missing bundle leaves the process in its old namespace.
  if (!std::filesystem::exists(trustBundle())) {
    return std::unexpected(trustBundle().string() + " is missing");
  }
  if (::unshare(CLONE_NEWNS) != 0) return std::unexpected(failure("unshare(CLONE_NEWNS)"));
  // Private, so the bind mount below stays in this namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::unexpected(failure("making / private"));
  }
  const std::string target(kSystemBundle);
  // MS_BIND puts the bundle file over the target path, which must already exist. Readers of that
  // path then see the test bundle.
  if (::mount(trustBundle().c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return std::unexpected(failure("bind-mounting the bundle over " + target));
  }
  return {};
}

}  // namespace vaelt::testing_support::https
