#include "lib/files/new_files.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "lib/io/descriptor.hpp"
#include "lib/io/write.hpp"

namespace vaelt::files {
namespace {

// A taken name is drawn again; this many taken names in a row mean something
// else is wrong.
constexpr int kFolderAttempts = 1024;

}  // namespace

std::expected<std::filesystem::path, io::Error> systemTempFolder() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::filesystem::path folder =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  if (folder.is_absolute()) return folder;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return io::osFailure(error.value());
  return current / folder;
}

std::expected<std::string, io::Error> randomNameSuffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string suffix;
  while (suffix.size() < 6) {
    std::array<std::uint8_t, 16> random{};
    const ssize_t got = ::getrandom(random.data(), random.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return io::osFailure();
    }
    for (ssize_t i = 0; i < got && suffix.size() < 6; ++i) {
      const std::uint8_t byte = random[static_cast<std::size_t>(i)];
      if (byte < kLimit) suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return suffix;
}

std::expected<HeldFolder, io::Error> createUniqueFolder(
    const std::filesystem::path& parent, std::string_view prefix,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix, mode_t mode) {
  std::filesystem::path folder;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    auto suffix = drawSuffix();
    if (!suffix) return std::unexpected(suffix.error());
    folder = parent / (std::string(prefix) + *suffix);
    if (::mkdir(folder.c_str(), mode) != 0) {
      if (errno == EEXIST) continue;
      return std::unexpected(io::Error::fromErrno(errno).atPath(folder));
    }
    io::Descriptor lock(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (lock.get() < 0) {
      // Removed before it could be opened.
      if (errno == ENOENT) continue;
      return std::unexpected(io::Error::fromErrno(errno).atPath(folder));
    }
    int locked;
    while ((locked = ::flock(lock.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Held by someone else, it is being removed.
    if (locked != 0 && errno == EWOULDBLOCK) continue;
    // Locked (or unlockable here), the name must still lead to the folder
    // made: a removal may have come first.
    struct stat opened {};
    struct stat named {};
    if (::fstat(lock.get(), &opened) == 0 && ::lstat(folder.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return HeldFolder{std::move(folder), std::move(lock)};
    }
  }
  return std::unexpected(io::Error::fromErrno(EEXIST).atPath(folder));
}

std::expected<void, io::Error> writeNewFile(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  io::Descriptor fd(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return std::unexpected(io::Error::fromErrno(errno).atPath(path));
  auto written = io::writeAll(fd.get(), bytes);
  // A delayed write error may only show when the file is closed.
  if (::close(fd.release()) != 0 && written && errno != EINTR) written = io::osFailure();
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(written.error()).atPath(path));
  }
  return {};
}

}  // namespace vaelt::files
