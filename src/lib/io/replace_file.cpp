#include "lib/io/replace_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "lib/io/write.hpp"

namespace vaelt::io {
namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, Error>;

// As many links as the system itself follows in one path before it gives up
// with ELOOP.
constexpr int kMaxLinks = 40;

std::unexpected<Error> osError(int code) { return std::unexpected(Error::fromErrno(code)); }

// The target of the symbolic link at `link`, as it is written in the link.
std::expected<std::string, Error> linkTarget(const fs::path& link, std::size_t sizeHint) {
  std::string target(sizeHint > 0 ? sizeHint + 1 : 256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return osError(errno);
    // A target that fills the buffer may have been cut short.
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

// The file that `path` leads to after its symbolic links, and its status
// when it exists. A link that leads nowhere gives the path where the file
// would be created, as a write through the link would create it there.
struct Resolved {
  fs::path path;
  std::optional<struct stat> status;
};

std::expected<Resolved, Error> resolveLinks(fs::path path) {
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) return Resolved{.path = std::move(path), .status = std::nullopt};
      return osError(errno);
    }
    if (!S_ISLNK(status.st_mode)) return Resolved{.path = std::move(path), .status = status};
    if (followed == kMaxLinks) return osError(ELOOP);
    auto target = linkTarget(path, static_cast<std::size_t>(status.st_size));
    if (!target) return std::unexpected(target.error());
    const fs::path next(*target);
    path = next.is_absolute() ? next : path.parent_path() / next;
  }
}

// Whether a plain write into the existing file would be allowed. The
// superuser passes access() for every file, so a file that nobody may write
// by its mode is refused here before access() is asked: whoever took every
// write bit away meant it to stay as it is.
Outcome mayWrite(const fs::path& path, const struct stat& status) {
  constexpr mode_t kAnyWrite = S_IWUSR | S_IWGRP | S_IWOTH;
  if ((status.st_mode & kAnyWrite) == 0) return osError(EACCES);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return osError(errno);
  return {};
}

}  // namespace

std::expected<void, Error> replaceFile(const fs::path& path, std::string_view bytes) {
  auto resolved = resolveLinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& file = resolved->path;
  if (resolved->status) {
    if (auto allowed = mayWrite(file, *resolved->status); !allowed) return allowed;
  }

  // The temporary name carries the process id, so two running copies of a
  // program never write into the same temporary file.
  fs::path temporary = file;
  temporary.replace_filename("." + file.filename().string() + "." + std::to_string(::getpid()) +
                             ".tmp");
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return osError(errno);
  Outcome outcome;
  if (resolved->status && ::fchmod(fd, resolved->status->st_mode & 07777) != 0) {
    outcome = osError(errno);
  }
  if (outcome) {
    outcome =
        writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  if (outcome && ::fsync(fd) != 0) outcome = osError(errno);
  if (::close(fd) != 0 && outcome) outcome = osError(errno);
  if (outcome && ::rename(temporary.c_str(), file.c_str()) != 0) outcome = osError(errno);
  if (!outcome) ::unlink(temporary.c_str());
  return outcome;
}

}  // namespace vaelt::io
