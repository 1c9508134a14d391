#include "lib/files/remove_tree.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/time_limit.hpp"

namespace vaelt::files {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::treeOf;

// `levels` folders "d", one in the other, below `top`, with a file at the
// bottom; made by descriptors, since its path is longer than any path may be.
void makeDeepTree(const fs::path& top, int levels) {
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int level = 0; level < levels; ++level) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << std::strerror(errno);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << std::strerror(errno);
    fd = next;
  }
  const int file = ::openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
}

TEST(RemoveTree, RemovesEverythingAndNothingALinkLeadsTo) {
  TempDir dir;
  const fs::path top = dir.path() / "top";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(top / "a/b/c");
  fs::create_directories(top / "empty/er");
  fs::create_directories(outside / "kept");
  std::ofstream(top / "a/b/c/file") << "x";
  std::ofstream(top / "a/file") << "x";
  std::ofstream(outside / "kept/file") << "x";
  fs::create_directory_symlink(outside, top / "a/b/to-folder");
  fs::create_symlink(outside / "kept/file", top / "to-file");
  ASSERT_EQ(::mkfifo((top / "a/fifo").c_str(), 0600), 0);

  EXPECT_EQ(removeTree(top), std::nullopt);
  EXPECT_FALSE(fs::exists(fs::symlink_status(top)));
  EXPECT_EQ(treeOf(outside), (std::vector<std::string>{"kept", "kept/file"}));
  // Gone already: nothing to say.
  EXPECT_EQ(removeTree(top), std::nullopt);
}

// However deep the tree, under a limit of open files far below its depth.
TEST(RemoveTree, ATreeDeeperThanTheOpenFilesLimitGoesWhole) {
  TempDir dir;
  const fs::path top = dir.path() / "top";
  fs::create_directory(top);
  makeDeepTree(top, 3000);
  const auto outcome = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        const rlimit few{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "no limit";
        const auto left = removeTree(top);
        if (left) return std::to_string(*left) + " left";
        return fs::exists(top) ? "still there" : "gone";
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "gone");
}

// A mount inside the tree is none of its own: it stays with what it holds,
// as do the folders on its way, and everything else goes, whatever the order
// the walk meets them in. Each case in a
// child of its own, in a mount namespace of its own.
TEST(RemoveTree, AMountPointStaysWithWhatItHoldsAndTheRestGoes) {
  struct Case {
    const char* name;
    const char* at;  // below the tree's top
    // Mounts something at `at`; 0 or the error number.
    std::function<int(const fs::path& at, const fs::path& spare)> mount;
    const char* left;
  };
  const Case cases[] = {
      {"another file system", "a/b/mnt",
       [](const fs::path& at, const fs::path&) {
         if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") != 0) return errno;
         std::ofstream(at / "x") << "theirs";
         return 0;
       },
       "3 left|a|a/b|a/b/mnt|a/b/mnt/x"},
      {"a bind mount of the same file system", "a/b/mnt",
       [](const fs::path& at, const fs::path& spare) {
         std::ofstream(spare / "x") << "theirs";
         return ::mount(spare.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ? errno : 0;
       },
       "3 left|a|a/b|a/b/mnt|a/b/mnt/x"},
      // A file that cannot be unlinked: the removal goes on past it.
      {"a file mounted over a file", "a/b/file",
       [](const fs::path& at, const fs::path& spare) {
         std::ofstream(spare / "x") << "theirs";
         return ::mount((spare / "x").c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0 ? errno
                                                                                         : 0;
       },
       "3 left|a|a/b|a/b/file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path top = dir.path() / "top";
    const fs::path spare = dir.path() / "spare";
    fs::create_directories(top / "a/b/mnt");
    fs::create_directories(top / "a/sibling/deeper");
    fs::create_directories(top / "other");
    fs::create_directory(spare);
    std::ofstream(top / "a/b/file") << "x";
    std::ofstream(top / "a/sibling/deeper/file") << "x";
    std::ofstream(top / "other/file") << "x";
    const auto outcome = testing_support::runWithTimeLimit(
        [&]() -> std::string {
          if (::unshare(CLONE_NEWNS) != 0 ||
              ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return std::string("no mount namespace: ") + std::strerror(errno);
          }
          if (const int failed = c.mount(top / c.at, spare)) {
            return std::string("no mount: ") + std::strerror(failed);
          }
          const auto left = removeTree(top);
          std::string result = left ? std::to_string(*left) + " left" : "gone";
          for (const auto& path : treeOf(top)) result += "|" + path;
          return result;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    EXPECT_EQ(*outcome, c.left);
  }
}

}  // namespace
}  // namespace vaelt::files
