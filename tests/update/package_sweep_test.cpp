#include "update/package_sweep.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/held_calls.hpp"
#include "support/time_limit.hpp"
#include "update/package.hpp"

namespace vaelt::update {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(PackageFolderName, OnlyThisProgramsPattern) {
  struct Case {
    std::string_view name;
    bool matches;
  };
  const Case cases[] = {
      {"Vaelt-1.4.0-updater-aZ09xY", true},
      {"Vaelt-1.4.0-rc.1+b.2-updater-aaaaaa", true},
      {"Vaelt-0.2.3-updater-OLDONE", true},
      {"Vaelt-1.4.0-updater-aaaaa", false},
      {"Vaelt-1.4.0-updater-aaaaaaa", false},
      {"Vaelt-1.4.0-updater-aaaaa-", false},
      {"Vaelt-1.4.0-updater-aaa.aa", false},
      {"Vaelt-1.4-updater-aaaaaa", false},
      {"Vaelt-v1.4.0-updater-aaaaaa", false},
      {"Vaelt--updater-aaaaaa", false},
      {"Vaelt-updater-aaaaaa", false},
      {"vaelt-1.4.0-updater-aaaaaa", false},
      {"Vaelt1.4.0-updater-aaaaaa", false},
      {"Other-1.4.0-updater-aaaaaa", false},
      {"Vaelt-1.4.0-installer-aaaaaa", false},
      {"Vaelt-1.4.0-installer.exe", false},
      {"Vaelt", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isPackageFolderName(c.name, "Vaelt"), c.matches) << c.name;
}

// A folder's content, to see it stayed whole.
void fill(const fs::path& folder) {
  fs::create_directories(folder / "sub");
  std::ofstream(folder / "setup.exe") << "MZ";
  std::ofstream(folder / "sub/data") << "d";
}

const std::vector<std::string> kFilled = {"setup.exe", "sub", "sub/data"};

// Every path below `folder`, relative to it, sorted; a link as its own name.
std::vector<std::string> entriesUnder(const fs::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    paths.push_back(entry.path().lexically_relative(folder).string());
  }
  std::ranges::sort(paths);
  return paths;
}

// What a start finds in the temporary folder, and what it takes of it.
TEST(PackageSweep, TakesTheFoldersNoProgramNeedsAndNothingElse) {
  TempDir dir;
  const fs::path temp = dir.path() / "tmp";
  const fs::path elsewhere = dir.path() / "elsewhere";
  fs::create_directories(temp);
  fill(elsewhere);
  const auto named = [&](std::string suffix) {
    return [suffix]() -> std::expected<std::string, io::Error> { return suffix; };
  };
  const auto made = [&](const std::string& version, const std::string& suffix) {
    auto folder = createPackageFolder(temp, "Vaelt", version, named(suffix));
    EXPECT_TRUE(folder.has_value());
    if (folder) fill(folder->path);
    return folder ? std::move(*folder) : files::HeldFolder{};
  };
  const auto aged = [&](const fs::path& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - kHandedOverFolderAge -
                                  std::chrono::minutes(1));
  };

  // A program that runs, still before its hand-over; an old one that runs.
  const files::HeldFolder running = made("1.4.0", "Runnin");
  const files::HeldFolder runningLong = made("1.4.0", "Runold");
  aged(runningLong.path);
  // A program killed before its hand-over: held no longer.
  { const files::HeldFolder killed = made("1.4.0", "Killed"); }
  // Handed over, its installer perhaps still running: held no longer,
  // unmarked, fresh; and one handed over long ago.
  {
    const files::HeldFolder handedOver = made("1.4.0", "Handed");
    ASSERT_EQ(::fchmod(handedOver.lock.get(), kHandedOverFolderMode), 0);
    const files::HeldFolder longAgo = made("1.4.0", "LongAg");
    ASSERT_EQ(::fchmod(longAgo.lock.get(), kHandedOverFolderMode), 0);
    aged(longAgo.path);
  }
  // An earlier version's, which neither held nor marked it: fresh, and old.
  fill(temp / "Vaelt-0.2.3-updater-Fresh0");
  fill(temp / "Vaelt-0.2.3-updater-Old000");
  aged(temp / "Vaelt-0.2.3-updater-Old000");
  // Not package folders of this program, each old and unheld.
  const std::vector<std::string> others = {
      "Vaelt-1.4.0-updater-abcde",  "Vaelt-x.y-updater-abcdef", "Other-1.4.0-updater-abcdef",
      "vaelt-1.4.0-updater-abcdef", "Vaelt-1.4.0-Updater-abcdef",
  };
  for (const auto& name : others) {
    fill(temp / name);
    aged(temp / name);
  }
  // A link to a folder that would be taken by its name.
  aged(elsewhere);
  fs::create_directory_symlink(elsewhere, temp / "Vaelt-1.4.0-updater-LinkTo");
  std::ofstream(temp / "Vaelt-1.4.0-updater-AFile0") << "a file";
  fill(temp / "Vaelt-1.4.0-updater-Nobody");
  ASSERT_EQ(::chown((temp / "Vaelt-1.4.0-updater-Nobody").c_str(), 65534, 65534), 0);
  aged(temp / "Vaelt-1.4.0-updater-Nobody");

  EXPECT_EQ(sweepPackageFolders(temp, "Vaelt"), 3u);

  std::vector<std::string> kept;
  const auto keep = [&](const std::string& name, bool filled = true) {
    kept.push_back(name);
    if (filled) {
      for (const auto& path : kFilled) kept.push_back(name + "/" + path);
    }
  };
  for (const auto& name : others) keep(name);
  keep("Vaelt-0.2.3-updater-Fresh0");
  keep("Vaelt-1.4.0-updater-AFile0", false);
  keep("Vaelt-1.4.0-updater-Handed");
  keep("Vaelt-1.4.0-updater-LinkTo", false);
  keep("Vaelt-1.4.0-updater-Nobody");
  keep("Vaelt-1.4.0-updater-Runnin");
  keep("Vaelt-1.4.0-updater-Runold");
  std::ranges::sort(kept);
  EXPECT_EQ(entriesUnder(temp), kept);
  EXPECT_EQ(entriesUnder(elsewhere), kFilled);
}

// A removal that leaves something (here a mount point, in the child's own
// mount namespace) changes the folder; what is left of an old one is taken
// at the next start all the same, not a day later.
TEST(PackageSweep, WhatStaysOfAFolderIsTakenAtTheNextStart) {
  TempDir temp;
  const fs::path folder = temp.path() / "Vaelt-0.2.3-updater-Old000";
  fill(folder);
  fs::create_directory(folder / "mnt");
  fs::last_write_time(folder, fs::file_time_type::clock::now() - kHandedOverFolderAge -
                                  std::chrono::minutes(1));
  const auto outcome = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", (folder / "mnt").c_str(), "tmpfs", 0, "size=64k") != 0) {
          return std::string("no mount: ") + std::strerror(errno);
        }
        std::string result = std::to_string(sweepPackageFolders(temp.path(), "Vaelt"));
        for (const auto& path : entriesUnder(temp.path())) result += "|" + path;
        if (::umount((folder / "mnt").c_str()) != 0) return "no unmount";
        result += "|" + std::to_string(sweepPackageFolders(temp.path(), "Vaelt"));
        return result;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "0|Vaelt-0.2.3-updater-Old000|Vaelt-0.2.3-updater-Old000/mnt|1");
  EXPECT_FALSE(fs::exists(folder));
}

// A folder is held from before anything is put into it: a sweep that comes
// between its making and its lock takes it, empty, and the folder is made
// anew under another name.
TEST(PackageSweep, AFolderTakenBeforeItsLockIsMadeAnew) {
  TempDir temp;
  std::size_t swept = 0;
  const auto created = testing_support::runHoldingCalls(
      {SYS_flock},
      [&](int, int held) {
        if (held == 0) swept = sweepPackageFolders(temp.path(), "Vaelt");
      },
      [&]() -> std::string {
        const std::string draws[] = {"aaaaaa", "bbbbbb"};
        std::size_t next = 0;
        auto folder = createPackageFolder(temp.path(), "Vaelt", "1.4.0",
                                          [&]() -> std::expected<std::string, io::Error> {
                                            return draws[next++ % 2];
                                          });
        if (!folder) return folder.error().text();
        return folder->path.filename().string() + (fs::exists(folder->path) ? " exists" : " gone");
      });
  ASSERT_TRUE(created.has_value()) << created.error();
  EXPECT_EQ(*created, "Vaelt-1.4.0-updater-bbbbbb exists");
  EXPECT_EQ(swept, 1u);
}

}  // namespace
}  // namespace vaelt::update
