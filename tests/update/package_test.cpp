/*
 * Checks how an update package is recognised, named and made ready to install. `packageKind` reads
 * the leading bytes, `installerKindOfName` reads the file extension, and `createPackageFolder`
 * makes the uniquely named folder that `prepareInstaller` writes or unpacks into under TMPDIR.
 * `installPackage` must refuse unknown bytes before it touches anything. Each test points TMPDIR
 * at its own `TempDir`, through `ScopedEnv` or, in children run by `runWithTimeLimit`, through
 * `setenv`, so what is left behind can be listed and compared exactly.
 */
#include "update/package.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <regex>

#include "support/files.hpp"
#include "support/small_disk.hpp"
#include "support/time_limit.hpp"
#include "support/zip_builder.hpp"
#include "update/install.hpp"
#include "update/install_support.hpp"

namespace vaelt::update {
namespace {

namespace fs = std::filesystem;
using testing_support::bytesOf;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::testOffer;
using testing_support::treeOf;

// The kind depends only on a prefix of the bytes. A prefix one byte short of its full form gives
// no kind, as with "M", the seven-byte case and "PK\x03". "PK" counts only with one of three
// two-byte pairs after it.
TEST(PackageKind, LeadingBytesDecide) {
  struct Case {
    std::string_view bytes;
    std::optional<PackageKind> kind;
  };
  using enum PackageKind;
  // "PK00PK\x03\x04" is a Zip, but "PK00PK\x05\x06" is not. So a later "PK" is accepted only with
  // the \x03\x04 pair behind it, while the other two pairs count only right at the start.
  const Case cases[] = {
      {"", std::nullopt},
      {"M", std::nullopt},
      {"P", std::nullopt},
      {"MZ", Nsis},
      {"MZ\x90\x00\x03", Nsis},
      {"ZM", std::nullopt},
      {"mz", std::nullopt},
      {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7), std::nullopt},
      {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), Msi},
      {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1rest", 12), Msi},
      {std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE0", 8), std::nullopt},
      {"PK\x03\x04", Zip},
      {"PK\x05\x06", Zip},
      {"PK\x07\x08", Zip},
      {"PK\x03", std::nullopt},
      {"PK\x03\x06", std::nullopt},
      {"PK\x05\x04", std::nullopt},
      {"PK\x07\x06", std::nullopt},
      {"PK00PK\x03\x04", Zip},
      {"PK00PK\x03", std::nullopt},
      {"PK00PK\x05\x06", std::nullopt},
      {"PK00", std::nullopt},
  };
  // PrintToString shows the case with its unprintable bytes escaped, so a failure names the case
  // that broke.
  for (const auto& c : cases) {
    EXPECT_EQ(packageKind(bytesOf(c.bytes)), c.kind) << testing::PrintToString(c.bytes);
  }
}

// Matching is case-sensitive on the text after the last dot, and only "exe" and "msi" count. The
// name also needs something before that dot: ".exe" fails, but "..exe" passes because its last dot
// is at index 1.
TEST(InstallerKindOfName, TheExtensionExactly) {
  struct Case {
    std::string_view name;
    std::optional<InstallerKind> kind;
  };
  using enum InstallerKind;
  const Case cases[] = {
      {"setup.exe", Nsis},
      {"Vaelt-1.4.0-installer.msi", Msi},
      {"setup.tar.msi", Msi},
      {"..exe", Nsis},  // the last dot is not the first character
      {"SETUP.EXE", std::nullopt},
      {"setup.Exe", std::nullopt},
      {".exe", std::nullopt},
      {".msi", std::nullopt},
      {"exe", std::nullopt},
      {"setup.", std::nullopt},
      {"setup.exe.txt", std::nullopt},
      {"setup.exe ", std::nullopt},
      {"setup.exee", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(installerKindOfName(c.name), c.kind) << c.name;
}

// Two calls with the same app and version must still give two folders. The random six-character
// tail is what keeps them apart.
TEST(PackageFolder, IsNewAndNamedAfterTheAppAndVersion) {
  TempDir dir;
  const auto first = createPackageFolder(dir.path(), "Vaelt", "1.4.0-rc.1+b.2");
  const auto second = createPackageFolder(dir.path(), "Vaelt", "1.4.0-rc.1+b.2");
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(second.has_value()) << second.error().text();
  EXPECT_NE(first->path, second->path);
  for (const auto& folder : {first->path, second->path}) {
    EXPECT_EQ(folder.parent_path(), dir.path());
    EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                 std::regex(R"(Vaelt-1\.4\.0-rc\.1\+b\.2-updater-[A-Za-z0-9]{6})")))
        << folder;
    struct stat status {};
    ASSERT_EQ(::stat(folder.c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    // Masking with 07777 keeps the permission and special bits and drops the file-type bits. 01700
    // is the sticky bit plus owner read, write and search.
    EXPECT_EQ(status.st_mode & 07777, 01700u);  // marked: its installer has not started
  }
}

// The drawing function is called for each attempt, and any existing entry of the drawn name,
// folder or plain file, sends it back for another draw without touching that entry.
TEST(PackageFolder, ATakenNameIsDrawnAgainAndLeftAlone) {
  TempDir dir;
  const fs::path taken = dir.path() / "Vaelt-1.4.0-updater-aaaaaa";
  fs::create_directory(taken);
  std::ofstream(taken / "theirs") << "kept";
  // A file of that name counts as taken too.
  std::ofstream(dir.path() / "Vaelt-1.4.0-updater-bbbbbb") << "kept";

  // The trace runs like this: "aaaaaa" hits the folder, "bbbbbb" hits the file, "aaaaaa" hits the
  // folder again, and "cccccc" is free. That makes four draws, and `next` ends at 4.
  std::vector<std::string> draws = {"aaaaaa", "bbbbbb", "aaaaaa", "cccccc"};
  std::size_t next = 0;
  const auto folder =
      createPackageFolder(dir.path(), "Vaelt", "1.4.0",
                          [&]() -> std::expected<std::string, io::Error> { return draws[next++]; });
  ASSERT_TRUE(folder.has_value()) << folder.error().text();
  EXPECT_EQ(folder->path, dir.path() / "Vaelt-1.4.0-updater-cccccc");
  EXPECT_EQ(next, 4u);
  EXPECT_EQ(
      treeOf(dir.path()),
      (std::vector<std::string>{"Vaelt-1.4.0-updater-aaaaaa", "Vaelt-1.4.0-updater-aaaaaa/theirs",
                                "Vaelt-1.4.0-updater-bbbbbb", "Vaelt-1.4.0-updater-cccccc"}));
}

// A drawer that always returns a taken name still ends in an error rather than looping forever.
// The error carries EEXIST and the full folder path.
TEST(PackageFolder, FailuresNameTheFolder) {
  TempDir dir;
  fs::create_directory(dir.path() / "Vaelt-1.4.0-updater-aaaaaa");
  const auto always = []() -> std::expected<std::string, io::Error> { return "aaaaaa"; };
  const auto allTaken = createPackageFolder(dir.path(), "Vaelt", "1.4.0", always);
  ASSERT_FALSE(allTaken.has_value());
  EXPECT_EQ(allTaken.error().text(), "File exists (os error 17) at path \"" + dir.path().string() +
                                         "/Vaelt-1.4.0-updater-aaaaaa\"");

  // The backslash in the folder name appears doubled in the message, because the path is quoted
  // with its backslashes escaped.
  const auto missing = createPackageFolder(dir.path() / R"(no\such)", "Vaelt", "1.4.0", always);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "No such file or directory (os error 2) at path \"" +
                                        dir.path().string() +
                                        R"(/no\\such/Vaelt-1.4.0-updater-aaaaaa")");

  // An error from the drawer itself is passed out as it is, keeping its OS code.
  const auto broken = createPackageFolder(dir.path(), "Vaelt", "1.4.0", [] {
    return std::expected<std::string, io::Error>(std::unexpected(io::Error::fromErrno(ENOSYS)));
  });
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().osCode(), ENOSYS);
}

// The installer lands directly in a fresh folder under TMPDIR. It is named app-version-installer
// with an extension chosen by the kind, and its bytes are written unchanged.
TEST(PrepareInstaller, WritesAnInstallerDeliveredAsSuch) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  const auto offer = testOffer();
  struct Case {
    PackageKind kind;
    std::string bytes;
    InstallerKind installer;
    const char* name;
  };
  const Case cases[] = {
      {PackageKind::Nsis, "MZ", InstallerKind::Nsis, "Vaelt-1.4.0-installer.exe"},
      {PackageKind::Msi, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1msi", 11), InstallerKind::Msi,
       "Vaelt-1.4.0-installer.msi"},
  };
  for (const auto& c : cases) {
    const auto prepared = prepareInstaller(c.kind, offer, bytesOf(c.bytes));
    ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
    EXPECT_EQ(prepared->kind, c.installer);
    EXPECT_EQ(prepared->path.filename(), c.name);
    EXPECT_EQ(prepared->path.parent_path(), prepared->folder);
    EXPECT_EQ(prepared->folder.parent_path(), dir.path());
    EXPECT_EQ(readFile(prepared->path), c.bytes);
  }
}

// Every entry is unpacked, but only top-level names with an exact lowercase extension are
// candidates. That rules out "sub/inner.exe", "SETUP.EXE" and "readme.txt", which leaves
// "Vaelt.msi" and "setup.exe".
TEST(PrepareInstaller, AZipArchiveGivesTheFirstListedTopLevelInstaller) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  const auto bytes = testing_support::ZipBuilder()
                         .file("readme.txt", "r")
                         .file("sub/inner.exe", "MZ")
                         .file("Vaelt.msi", "msi")
                         .file("SETUP.EXE", "MZ")
                         .file("setup.exe", "MZ")
                         .bytes();
  const auto prepared = prepareInstaller(PackageKind::Zip, testOffer(), bytes);
  ASSERT_TRUE(prepared.has_value()) << prepared.error().text();
  const fs::path folder = prepared->folder;
  EXPECT_EQ(prepared->path.parent_path(), folder);
  EXPECT_EQ(folder.parent_path(), dir.path());
  // The file system's own order decides between the two candidates.
  std::optional<fs::path> first;
  // Iterating the same folder in the same way reproduces the order the choice followed. The first
  // of the two candidates met is the one expected.
  for (const auto& entry : fs::directory_iterator(folder)) {
    const auto name = entry.path().filename().string();
    if (name == "Vaelt.msi" || name == "setup.exe") {
      first = entry.path();
      break;
    }
  }
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(prepared->path, *first);
  EXPECT_EQ(prepared->kind,
            first->extension() == ".msi" ? InstallerKind::Msi : InstallerKind::Nsis);
  EXPECT_EQ(treeOf(folder), (std::vector<std::string>{"SETUP.EXE", "Vaelt.msi", "readme.txt",
                                                      "setup.exe", "sub", "sub/inner.exe"}));
}

// A package larger than the disk it goes to: the failed unpack or write
// leaves the temporary folder as it found it. Each case runs in a child of
// its own, in a mount namespace of its own, with a 64 KiB disk as TMPDIR.
TEST(PrepareInstaller, AFailedUnpackOrWriteTakesItsFolderWithIt) {
  // A case pairs a package larger than the 64 KiB disk with the error that writing it must give.
  struct Case {
    const char* name;
    PackageKind kind;
    std::vector<std::uint8_t> bytes;
    std::string error;  // a pattern; DISK stands for the small disk's path
  };
  // `std::regex_match` must match the whole outcome, so a bare error pattern with no "|" entries
  // means the disk was left empty.
  const Case cases[] = {
      {"archive", PackageKind::Zip,
       testing_support::ZipBuilder()
           .file("readme.txt", "r")
           .file("setup.exe", "MZ" + std::string(1 << 20, '\0'), true)
           .bytes(),
       "i/o error"},
      {"installer", PackageKind::Nsis, bytesOf("MZ" + std::string(1 << 20, '\0')),
       "No space left on device \\(os error 28\\) at path "
       "\"DISK/Vaelt-1\\.4\\.0-updater-[A-Za-z0-9]{6}/Vaelt-1\\.4\\.0-installer\\.exe\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path disk = dir.path() / "disk";
    fs::create_directory(disk);
    const auto outcome = testing_support::runWithTimeLimit(
        [&]() -> std::string {
          // When the small disk cannot be mounted, the reason becomes the outcome and fails the
          // match with that reason shown.
          if (auto refused = testing_support::mountSmallDisk(disk)) return *refused;
          ::setenv("TMPDIR", disk.c_str(), 1);
          const auto prepared = prepareInstaller(c.kind, testOffer(), c.bytes);
          std::string result = prepared ? "prepared" : prepared.error().text();
          for (const auto& left : treeOf(disk)) result += "|" + left;
          return result;
        },
        std::chrono::seconds(60));
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // The DISK placeholder is replaced by this case's real disk path before matching.
    const std::string error = std::regex_replace(c.error, std::regex("DISK"), disk.string());
    EXPECT_TRUE(std::regex_match(*outcome, std::regex(error))) << *outcome;
  }
}

// An archive 3,000 levels deep, under a limit of 32 open files: it is
// unpacked, and when it gives no installer its folder goes whole.
TEST(PrepareInstaller, AFolderDeeperThanTheOpenFilesLimitGoesWholeAfterAFailure) {
  TempDir dir;
  std::string deep;
  // The file sits 3,000 folders down, 6,000 characters of path, so it is not a top-level candidate
  // and no installer can be found.
  for (int level = 0; level < 3000; ++level) deep += "d/";
  const auto bytes = testing_support::ZipBuilder().file(deep + "setup.exe", "MZ").bytes();
  const auto outcome = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        // Soft and hard limits are both 32, so the child cannot raise the limit back while
        // unpacking and removing the deep tree.
        const rlimit few{32, 32};
        if (::setrlimit(RLIMIT_NOFILE, &few) != 0) return "no limit";
        ::setenv("TMPDIR", dir.path().c_str(), 1);
        const auto prepared = prepareInstaller(PackageKind::Zip, testOffer(), bytes);
        std::string result = prepared ? "prepared" : prepared.error().text();
        // If the error reports something it could not remove, that path is appended. The expected
        // outcome has no suffix, so nothing may be left, either reported or in the listing.
        if (!prepared && prepared.error().leftBehind()) result += "|" + *prepared.error().leftBehind();
        for (const auto& entry : fs::directory_iterator(dir.path())) {
          result += "|" + entry.path().filename().string();
        }
        return result;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  EXPECT_EQ(*outcome, "binary for the current target not found in the archive");
}

// Unlike the folder-creation errors, a listing failure here gives the bare OS message with no
// path.
TEST(FindInstaller, AFolderThatCannotBeListedIsAnIoError) {
  TempDir dir;
  const auto found = findInstaller(dir.path() / "gone");
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().text(), "No such file or directory (os error 2)");
}

// TMPDIR names a folder that does not exist, so creation fails. The failure is an `IoFailure`
// carrying the path of the package folder it tried to make.
TEST(PrepareInstaller, FailsToCreateTheFolderWithItsPath) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", (dir.path() / "gone").string());
  const auto prepared = prepareInstaller(PackageKind::Nsis, testOffer(), bytesOf("MZ"));
  ASSERT_FALSE(prepared.has_value());
  ASSERT_TRUE(prepared.error().is<error::IoFailure>());
  EXPECT_TRUE(std::regex_match(
      prepared.error().text(),
      std::regex("No such file or directory \\(os error 2\\) at path \"" + dir.path().string() +
                 "/gone/Vaelt-1\\.4\\.0-updater-[A-Za-z0-9]{6}\"")))
      << prepared.error().text();
  // Nothing is made in the parent either, not even the missing TMPDIR folder.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// Unknown bytes must fail on their kind alone. No folder is made under TMPDIR and `onBeforeExit`
// is never called, so the check comes before both.
TEST(InstallPackage, AnUnknownPackageTouchesNothing) {
  TempDir dir;
  ScopedEnv tmp("TMPDIR", dir.path().string());
  bool cleanedUp = false;
  auto offer = testOffer();
  offer.onBeforeExit = [&] { cleanedUp = true; };
  // The list covers empty input, a partial "MZ", the eight-byte prefix one byte short, "PK" with a
  // wrong pair before other text, and a shell script.
  const std::string_view packages[] = {
      "",
      "M",
      std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A", 7),
      "PK\x03\x06 and more",
      "#!/bin/sh\necho hi\n",
  };
  for (const auto bytes : packages) {
    const UpdaterError failure = installPackage(offer, bytesOf(bytes));
    EXPECT_TRUE(failure.is<error::UnknownPackageType>());
    EXPECT_EQ(failure.text(), "invalid updater binary format");
  }
  EXPECT_FALSE(cleanedUp);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace vaelt::update
