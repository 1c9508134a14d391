#include "update/package_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/ioprio.h>
#include <pthread.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "lib/files/new_files.hpp"
#include "lib/files/remove_tree.hpp"
#include "lib/io/descriptor.hpp"
#include "lib/semver/semver.hpp"
#include "lib/text/ascii.hpp"
#include "runtime/thread.hpp"

namespace vaelt::update {
namespace {

constexpr std::string_view kFolderInfix = "-updater-";
// The walk keeps its folders on the heap.
constexpr std::size_t kSweepStack = 256 * 1024;
constexpr std::size_t kSuffixLength = 6;

bool sameFile(const struct stat& one, const struct stat& other) {
  return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

// Whether the folder, as it is now that it is locked, is one to remove.
bool due(const struct stat& folder, std::chrono::system_clock::time_point now) {
  if ((folder.st_mode & S_ISVTX) != 0) return true;
  const auto changed = std::chrono::system_clock::from_time_t(folder.st_mtim.tv_sec);
  return changed + kHandedOverFolderAge <= now;
}

// The names in `folder` that are package folders' names of `appName`.
std::vector<std::string> packageFolderNames(int folder, std::string_view appName) {
  std::vector<std::string> names;
  const int listingFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listingFd < 0) return names;
  DIR* listing = ::fdopendir(listingFd);
  if (listing == nullptr) {
    ::close(listingFd);
    return names;
  }
  while (const dirent* entry = ::readdir(listing)) {
    if (isPackageFolderName(entry->d_name, appName)) names.emplace_back(entry->d_name);
  }
  ::closedir(listing);
  return names;
}

// Removes the package folder `name` in `temp` when it is one to remove.
bool sweep(int temp, const std::string& name, std::chrono::system_clock::time_point now) {
  struct stat named {};
  if (::fstatat(temp, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (!S_ISDIR(named.st_mode) || named.st_uid != ::geteuid()) return false;
  const io::Descriptor folder(
      ::openat(temp, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.get() < 0) return false;
  // Held by a running program; or a file system without locks, where
  // nobody can tell.
  if (::flock(folder.get(), LOCK_EX | LOCK_NB) != 0) return false;
  struct stat locked {};
  if (::fstat(folder.get(), &locked) != 0 || !sameFile(locked, named) || !due(locked, now)) {
    return false;
  }
  // Marked as of no use first: a removal cut short (the program ended, or
  // something in it stays) changes the folder, which would look fresh to
  // the next start for another day.
  if (::fchmod(folder.get(), (locked.st_mode & 07777) | S_ISVTX) != 0) return false;
  files::removeContents(folder.get());
  struct stat still {};
  return ::fstatat(temp, name.c_str(), &still, AT_SYMLINK_NOFOLLOW) == 0 &&
         sameFile(still, locked) && ::unlinkat(temp, name.c_str(), AT_REMOVEDIR) == 0;
}

}  // namespace

bool isPackageFolderName(std::string_view name, std::string_view appName) {
  if (!name.starts_with(appName) || name.size() < appName.size() + 1 ||
      name[appName.size()] != '-') {
    return false;
  }
  name.remove_prefix(appName.size() + 1);
  if (name.size() < kFolderInfix.size() + kSuffixLength) return false;
  const std::string_view suffix = name.substr(name.size() - kSuffixLength);
  name.remove_suffix(kSuffixLength);
  if (!name.ends_with(kFolderInfix)) return false;
  name.remove_suffix(kFolderInfix.size());
  return std::ranges::all_of(suffix, [](char c) { return text::isAsciiAlphanumeric(c); }) &&
         semver::Version::parse(name).has_value();
}

std::size_t sweepPackageFolders(const std::filesystem::path& temp, std::string_view appName,
                                std::chrono::system_clock::time_point now) {
  const io::Descriptor folder(::open(temp.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() < 0) return 0;
  std::size_t removed = 0;
  for (const std::string& name : packageFolderNames(folder.get(), appName)) {
    if (sweep(folder.get(), name, now)) ++removed;
  }
  return removed;
}

void startPackageSweep(std::string appName) {
  // A thread of its own, at the lowest priority for the processors and the
  // disk: the sweep takes only what the start leaves of them, and no pool's
  // thread keeps the priority after it.
  auto started = runtime::startThread(
      "package sweep", kSweepStack, [appName = std::move(appName)] {
        const sched_param none{};
        ::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &none);
        ::syscall(SYS_ioprio_set, IOPRIO_WHO_PROCESS, 0, IOPRIO_PRIO_VALUE(IOPRIO_CLASS_IDLE, 0));
        if (auto temp = files::systemTempFolder()) sweepPackageFolders(*temp, appName);
      });
  // Without a thread, the next start sweeps.
  if (started) started->detach();
}

}  // namespace vaelt::update
