#include "lib/files/remove_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/io/descriptor.hpp"

namespace vaelt::files {
namespace {

// Which file an entry is, and on which mount it lies.
struct Place {
  dev_t device = 0;
  ino_t inode = 0;
  // Where the system tells it: a bind mount of the same file system has the
  // same device but a mount of its own.
  std::optional<std::uint64_t> mount;
  bool folder = false;
};

// Of the entry `name` in the folder open as `at`, or of `at` itself for "";
// a link is not followed.
std::optional<Place> placeOf(int at, const char* name) {
  struct statx status {};
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  if (::statx(at, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &status) != 0) {
    return std::nullopt;
  }
  Place place;
  place.device = makedev(status.stx_dev_major, status.stx_dev_minor);
  place.inode = status.stx_ino;
  if ((status.stx_mask & STATX_MNT_ID) != 0) place.mount = status.stx_mnt_id;
  place.folder = S_ISDIR(status.stx_mode);
  return place;
}

bool sameFile(const Place& one, const Place& other) {
  return one.device == other.device && one.inode == other.inode;
}

bool sameMount(const Place& one, const Place& other) {
  return one.device == other.device && (!one.mount || !other.mount || *one.mount == *other.mount);
}

// A folder on the way down.
struct Level {
  Place place;
  std::string name;                  // in the folder above; empty at the top
  std::vector<std::string> folders;  // its sub-folders still to go into
  std::size_t left = 0;              // entries under it that stayed
};

// Removes what the folder open as `fd` holds but its sub-folders on the
// top's mount, which it gathers into `level.folders`; counts what stays. A
// folder that cannot be listed keeps what it holds, uncounted: its own
// removal fails and counts it.
void clearLevel(int fd, Level& level, const Place& top) {
  // A description of its own: the listing's offset is not `fd`'s.
  const int listingFd = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return;
  }
  const auto remove = [&](const char* name) {
    if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) ++level.left;
  };
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) {
      remove(entry->d_name);
      continue;
    }
    const auto place = placeOf(fd, entry->d_name);
    if (!place) {
      if (errno != ENOENT) ++level.left;
    } else if (!place->folder) {
      remove(entry->d_name);
    } else if (!sameMount(*place, top)) {
      // A mount point stays, with all it holds: none of it is ours.
      ++level.left;
    } else {
      level.folders.emplace_back(name);
    }
  }
  ::closedir(listing);
}

// What stays when the walk must stop: everything still on its way.
std::size_t leftOnTheWay(const std::vector<Level>& levels) {
  std::size_t left = levels.size() - 1;
  for (const Level& level : levels) left += level.left + level.folders.size();
  return left;
}

}  // namespace

std::size_t removeContents(int folder) {
  const auto top = placeOf(folder, "");
  io::Descriptor current(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
  if (!top || current.get() < 0) return 0;
  // One folder open at a time, whatever the depth: the way back up is "..",
  // checked to be the folder it was entered from.
  std::vector<Level> levels;
  levels.push_back(Level{.place = *top, .name = {}, .folders = {}, .left = 0});
  clearLevel(current.get(), levels.back(), *top);
  for (;;) {
    Level& level = levels.back();
    if (!level.folders.empty()) {
      std::string name = std::move(level.folders.back());
      level.folders.pop_back();
      io::Descriptor child(
          ::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (child.get() < 0) {
        if (errno != ENOENT) ++level.left;
        continue;
      }
      // Something may have been mounted there since it was listed.
      const auto place = placeOf(child.get(), "");
      if (!place || !sameMount(*place, *top)) {
        ++level.left;
        continue;
      }
      levels.push_back(Level{.place = *place, .name = std::move(name), .folders = {}, .left = 0});
      current = std::move(child);
      clearLevel(current.get(), levels.back(), *top);
      continue;
    }
    if (levels.size() == 1) return level.left;
    io::Descriptor parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const auto place = parent.get() >= 0 ? placeOf(parent.get(), "") : std::nullopt;
    // Moved elsewhere meanwhile: its ".." is no longer on the way back.
    if (!place || !sameFile(*place, levels[levels.size() - 2].place)) return leftOnTheWay(levels);
    const Level done = std::move(levels.back());
    levels.pop_back();
    current = std::move(parent);
    if (::unlinkat(current.get(), done.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      levels.back().left += done.left + 1;
    }
  }
}

std::optional<std::size_t> removeTree(const std::filesystem::path& folder) {
  std::size_t left = 0;
  {
    const io::Descriptor fd(
        ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 && errno == ENOENT) return std::nullopt;
    if (fd.get() >= 0) left = removeContents(fd.get());
  }
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return left;
}

}  // namespace vaelt::files
