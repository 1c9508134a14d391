#include "lib/io/replace_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "lib/io/descriptor.hpp"
#include "lib/io/write.hpp"

namespace vaelt::io {
namespace {

namespace fs = std::filesystem;

using Outcome = std::expected<void, Error>;

// As many links as the system itself follows in one path before it gives up
// with ELOOP.
constexpr int kMaxLinks = 40;

// The target of the symbolic link at `link`, as it is written in the link.
std::expected<std::string, Error> linkTarget(const fs::path& link, std::size_t sizeHint) {
  std::string target(sizeHint > 0 ? sizeHint + 1 : 256, '\0');
  for (;;) {
    const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    if (length < 0) return osFailure();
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
  bool throughLink = false;
};

std::expected<Resolved, Error> resolveLinks(fs::path path) {
  for (int followed = 0;; ++followed) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
      if (errno == ENOENT) {
        return Resolved{
            .path = std::move(path), .status = std::nullopt, .throughLink = followed > 0};
      }
      return osFailure();
    }
    if (!S_ISLNK(status.st_mode)) {
      return Resolved{.path = std::move(path), .status = status, .throughLink = followed > 0};
    }
    if (followed == kMaxLinks) return osFailure(ELOOP);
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
  if ((status.st_mode & kAnyWrite) == 0) return osFailure(EACCES);
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return osFailure();
  return {};
}

// The temporary files beside `file` are named "." and its name, ".", the
// writer's process id and ".tmp": two running copies of a program never write
// into the same one.
std::string temporaryPrefix(const fs::path& file) { return "." + file.filename().string() + "."; }
constexpr std::string_view kTemporarySuffix = ".tmp";

bool isTemporaryName(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix) || !name.ends_with(kTemporarySuffix)) return false;
  if (name.size() <= prefix.size() + kTemporarySuffix.size()) return false;
  const std::string_view pid =
      name.substr(prefix.size(), name.size() - prefix.size() - kTemporarySuffix.size());
  return std::ranges::all_of(pid, [](char c) { return c >= '0' && c <= '9'; });
}

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Removes the name `temporary` when it still leads to the file open as `fd`:
// a swap that could not be undone leaves someone else's node there.
void removeIfOwn(const fs::path& temporary, int fd) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
      sameFile(opened, named)) {
    ::unlink(temporary.c_str());
  }
}

// A link is followed to a regular file, or to a name where nothing is yet:
// whatever else it leads to (a folder, a FIFO, a device, a socket) is not
// the user's file, and replacing it would take it from whoever owns it.
Outcome mayReplaceThroughLink(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return osFailure(EISDIR);
  const char* kind = S_ISFIFO(mode)   ? "a FIFO"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISLNK(mode)  ? "a symbolic link"
                                      : "something else";
  return std::unexpected(
      Error::withMessage(std::string("the link leads to ") + kind + ", not to a regular file"));
}

// Puts the node that a swap brought to `temporary` back at `file`, where
// the new file now stands, and gives `refusal`, why it had to go back. Should
// the swap back fail, a plain rename puts it back over the new file, which
// is only ours; if even that fails, the line says where the node is left.
Outcome swapBack(const fs::path& temporary, const fs::path& file, Error refusal) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) == 0 ||
      ::rename(temporary.c_str(), file.c_str()) == 0) {
    return std::unexpected(std::move(refusal));
  }
  const int code = errno;
  return std::unexpected(
      Error::withMessage(refusal.text() + "; it could not be put back and is left at " +
                         temporary.string() + ": " + osFailure(code).error().text()));
}

// Gives `temporary` the name `file`, which a link led to, where a file
// system cannot swap two names in one step: what stands at `file` is looked
// at once more just before a plain rename over it. Something that takes its
// place between the two steps is replaced; only such file systems take that
// chance.
Outcome placeWithoutSwap(const fs::path& temporary, const fs::path& file) {
  struct stat current {};
  if (::lstat(file.c_str(), &current) == 0) {
    if (auto allowed = mayReplaceThroughLink(current.st_mode); !allowed) return allowed;
  } else if (errno != ENOENT) {
    return osFailure();
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) return osFailure();
  return {};
}

// Gives `temporary` the name `file`, which a link led to. The check before
// the write may be old by now, so the names are swapped in one step and what
// stood at `file` is looked at afterwards: anything but a regular file is
// swapped back, untouched. A name where still nothing is gets the file only
// while it stays free.
Outcome placeThroughLink(const fs::path& temporary, const fs::path& file) {
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_NOREPLACE) == 0) {
    return {};
  }
  // A file system without these renames (EINVAL) gets the check before the
  // write and the one just before a plain rename.
  if (errno == EINVAL) return placeWithoutSwap(temporary, file);
  if (errno != EEXIST) return osFailure();
  if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, file.c_str(), RENAME_EXCHANGE) != 0) {
    // Some file systems keep a name free but cannot swap two (FUSE, exFAT,
    // some network file systems).
    if (errno == EINVAL) return placeWithoutSwap(temporary, file);
    return osFailure();
  }
  struct stat replaced {};
  if (::lstat(temporary.c_str(), &replaced) != 0) {
    // Gone already: a clean-up took it for a temporary file of a dead
    // writer, which it can only be when it was a regular file.
    if (errno == ENOENT) return {};
    return osFailure();
  }
  if (auto allowed = mayReplaceThroughLink(replaced.st_mode); !allowed) {
    return swapBack(temporary, file, std::move(allowed.error()));
  }
  ::unlink(temporary.c_str());
  return {};
}

// How often the temporary file is opened again after a clean-up removed it
// between the open and the lock; each time takes a clean-up that came just
// then.
constexpr int kOpenAttempts = 100;

// This process's temporary file, opened empty and locked. A writer holds an
// exclusive lock on its temporary file from before its first byte until the
// file has its final name; the lock goes with the process, so a temporary
// file that nobody holds locked was left by a writer that died. Where the
// file system has no such locks the write goes on unlocked, and clean-ups,
// which cannot lock there either, leave the file alone.
std::expected<Descriptor, Error> openTemporary(const fs::path& temporary) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // Not truncated before the lock: another writer of the same name (the
    // same process id in another pid namespace) may be writing it. A link
    // at the name is none of a writer's making and is not written through.
    Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (fd.get() < 0) return osFailure();
    while (::flock(fd.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
    // Locked, the name must still lead to the file opened: a clean-up may
    // have removed it just before.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd.get(), &opened) == 0 && ::lstat(temporary.c_str(), &named) == 0 &&
        sameFile(opened, named)) {
      if (::ftruncate(fd.get(), 0) != 0) return osFailure();
      return fd;
    }
  }
  return osFailure(EAGAIN);
}

}  // namespace

std::expected<void, Error> replaceFile(const fs::path& path, std::string_view bytes) {
  auto resolved = resolveLinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& file = resolved->path;
  if (resolved->status) {
    if (resolved->throughLink) {
      if (auto allowed = mayReplaceThroughLink(resolved->status->st_mode); !allowed) {
        return allowed;
      }
    }
    if (auto allowed = mayWrite(file, *resolved->status); !allowed) return allowed;
  }

  fs::path temporary = file;
  temporary.replace_filename(temporaryPrefix(file) + std::to_string(::getpid()) +
                             std::string(kTemporarySuffix));
  const auto opened = openTemporary(temporary);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->get();
  Outcome outcome;
  if (resolved->status && ::fchmod(fd, resolved->status->st_mode & 07777) != 0) {
    outcome = osFailure();
  }
  if (outcome) {
    outcome =
        writeAll(fd, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  if (outcome && ::fsync(fd) != 0) outcome = osFailure();
  // Renamed, or removed, while still locked, so no clean-up takes the file
  // in between. Every write error has shown at fsync already, so closing
  // has nothing left to report.
  if (outcome) {
    if (resolved->throughLink) {
      outcome = placeThroughLink(temporary, file);
    } else if (::rename(temporary.c_str(), file.c_str()) != 0) {
      outcome = osFailure();
    }
  }
  if (!outcome) removeIfOwn(temporary, fd);
  return outcome;
}

std::expected<void, Error> removeLeftTemporaries(const fs::path& path) {
  auto resolved = resolveLinks(path);
  if (!resolved) return std::unexpected(resolved.error());
  const fs::path& file = resolved->path;
  const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
  const std::string prefix = temporaryPrefix(file);
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) {
    if (errno == ENOENT) return {};
    return osFailure();
  }
  const int at = ::dirfd(listing);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (!isTemporaryName(name, prefix)) continue;
    // Only a regular file can be a writer's: anything else under such a
    // name (a FIFO, a device) is not opened, since opening it may wait or
    // act. It is looked at by name first, and what was opened once more, as
    // the name may have changed hands in between.
    struct stat named {};
    if (::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) {
      continue;
    }
    const Descriptor fd(::openat(at, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) continue;
    // A writer that still runs holds its lock: its file is left alone. The
    // lock taken here keeps a writer that opens the file just now from
    // writing into it until it is gone, and the writer then starts afresh.
    struct stat opened {};
    if (::fstat(fd.get(), &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(at, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(opened, named)) {
      ::unlinkat(at, name.c_str(), 0);
    }
  }
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return osFailure(code);
  return {};
}

}  // namespace vaelt::io
