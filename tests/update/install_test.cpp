#include "update/install.hpp"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "support/files.hpp"
#include "support/time_limit.hpp"
#include "support/zip_builder.hpp"
#include "update/install_support.hpp"
#include "update/package_sweep.hpp"

namespace vaelt::update {
namespace {

namespace fs = std::filesystem;
using testing_support::bytesOf;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::testOffer;
using testing_support::treeOf;
using testing_support::ZipBuilder;

// The one package folder the hand-over made in `temp`.
fs::path packageFolderIn(const fs::path& temp) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(temp)) entries.push_back(entry.path());
  EXPECT_EQ(entries.size(), 1u);
  if (entries.empty()) return {};
  EXPECT_TRUE(std::regex_match(entries[0].filename().string(),
                               std::regex(R"(Vaelt-1\.4\.0-updater-[A-Za-z0-9]{6})")))
      << entries[0];
  return entries[0];
}

// Waits until `path` appears, which a started installer writes as its last
// step.
bool waitForFile(const fs::path& path) {
  for (int i = 0; i < 1000; ++i) {
    if (fs::exists(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::vector<std::string> splitNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// A stand-in installer: records whether the clean-up had run (its marker
// exists) and then its arguments, NUL-separated, appearing at once under
// `record`.
std::string recorderScript(const fs::path& marker, const fs::path& record) {
  return "#!/bin/sh\n{ if [ -e '" + marker.string() +
         "' ]; then printf 'cleaned\\0'; else printf 'not-cleaned\\0'; fi\n"
         "  for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } > '" +
         record.string() + ".part' && mv '" + record.string() + ".part' '" + record.string() +
         "'\n";
}

TEST(InstallPackage, AZipArchiveWithoutATopLevelInstallerLeavesNoFolder) {
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"only in capitals", ZipBuilder().file("SETUP.EXE", "MZ").file("readme.txt", "r").bytes()},
      {"only in a sub-folder", ZipBuilder().file("bin/setup.exe", "MZ").bytes()},
      {"only a dot name", ZipBuilder().file(".exe", "MZ").file(".msi", "x").bytes()},
      {"empty archive", ZipBuilder().bytes()},
  };
  for (const auto& [what, bytes] : cases) {
    TempDir temp;
    ScopedEnv tmp("TMPDIR", temp.path().string());
    bool cleanedUp = false;
    auto offer = testOffer();
    offer.onBeforeExit = [&] { cleanedUp = true; };
    const UpdaterError failure = installPackage(offer, bytes);
    EXPECT_TRUE(failure.is<error::NoInstallerInArchive>()) << what;
    EXPECT_EQ(failure.text(), "binary for the current target not found in the archive") << what;
    EXPECT_FALSE(cleanedUp) << what;
    EXPECT_TRUE(fs::is_empty(temp.path())) << what;
  }
}

TEST(InstallPackage, HostileArchivesWriteNothingOutsideThePackageFolder) {
  TempDir outside;
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  auto damaged = ZipBuilder().file("a.txt", "a").file("setup.exe", "MZ").bytes();
  for (std::size_t i = 0; i + 4 <= damaged.size(); ++i) {
    if (std::string_view(reinterpret_cast<const char*>(&damaged[i]), 4) == "PK\x01\x02") {
      damaged[i + 3] = 0x7F;
    }
  }
  const Case cases[] = {
      {"parent segment", ZipBuilder().file("a.txt", "a").file("../x.exe", "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"absolute path",
       ZipBuilder().file("a.txt", "a").file((outside.path() / "x.exe").string(), "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"symbolic link",
       ZipBuilder()
           .file("a.txt", "a")
           .link("up", outside.path().string())
           .file("up/x.exe", "MZ")
           .bytes(),
       "invalid Zip archive: Symbolic link entries are not allowed"},
      {"damaged central directory", damaged, "invalid Zip archive: Not a zip archive"},
  };
  for (const auto& c : cases) {
    TempDir temp;
    ScopedEnv tmp("TMPDIR", temp.path().string());
    bool cleanedUp = false;
    auto offer = testOffer();
    offer.onBeforeExit = [&] { cleanedUp = true; };
    const UpdaterError failure = installPackage(offer, c.bytes);
    EXPECT_TRUE(failure.is<error::ArchiveInvalid>()) << c.what;
    EXPECT_EQ(failure.text(), c.text) << c.what;
    EXPECT_FALSE(cleanedUp) << c.what;
    // The package folder goes, with the entries unpacked before the refused
    // one.
    EXPECT_TRUE(fs::is_empty(temp.path())) << c.what;
    EXPECT_TRUE(fs::is_empty(outside.path())) << c.what;
  }
}

// The success path ends the process, so it runs in a child; the stand-in
// installer outlives it and leaves its record.
TEST(InstallPackageDeathTest, StartsTheUnpackedInstallerAndEnds) {
  TempDir temp;
  TempDir work;
  ScopedEnv tmp("TMPDIR", temp.path().string());
  const fs::path marker = work.path() / "cleaned";
  const fs::path record = work.path() / "record";
  auto offer = testOffer();
  offer.processArgs = {"/opt/vaelt/vaelt-desktop",
                       "--tenant",
                       "https://a.vaelt.jp/x",
                       "two words",
                       R"(C:\dir with space\)",
                       "quote\"d",
                       ""};
  offer.onBeforeExit = [&] { std::ofstream(marker) << "x"; };
  const auto package = ZipBuilder()
                           .file("readme.txt", "r")
                           .file("Vaelt-setup.exe", recorderScript(marker, record))
                           .bytes();

  EXPECT_EXIT(
      {
        const UpdaterError failure = installPackage(offer, package);
        std::fprintf(stderr, "returned: %s\n", failure.text().c_str());
        std::exit(1);
      },
      ::testing::ExitedWithCode(0), "^$");

  ASSERT_TRUE(waitForFile(record));
  EXPECT_EQ(splitNul(readFile(record)),
            (std::vector<std::string>{"cleaned", "/P", "/UPDATE", "/R", "/ARGS", "--tenant",
                                      "https://a.vaelt.jp/x", "two words", R"(C:\dir with space\)",
                                      "quote\"d", ""}));
  // The unpacked installer is not temporary: it stays for the installer's
  // run, which a start's sweep of package folders leaves alone.
  EXPECT_EQ(sweepPackageFolders(temp.path(), "Vaelt"), 0u);
  const fs::path folder = packageFolderIn(temp.path());
  EXPECT_EQ(treeOf(folder), (std::vector<std::string>{"Vaelt-setup.exe", "readme.txt"}));
}

// msiexec reads the package's path back by the Windows command-line rules,
// whatever the temporary folder's name holds.
TEST(InstallPackageDeathTest, StartsMsiexecForAnMsiPackage) {
  const std::string_view temporaryFolders[] = {"tmp", "a \"quoted\" tmp", R"(back\"slash)"};
  for (const auto name : temporaryFolders) {
    SCOPED_TRACE(name);
    TempDir work;
    const fs::path temp = work.path() / name;
    const fs::path bin = work.path() / "bin";
    fs::create_directory(temp);
    fs::create_directory(bin);
    const fs::path marker = work.path() / "cleaned";
    const fs::path record = work.path() / "record";
    std::ofstream(bin / "msiexec.exe") << recorderScript(marker, record);
    fs::permissions(bin / "msiexec.exe", fs::perms::owner_all);
    ScopedEnv tmp("TMPDIR", temp.string());
    ScopedEnv systemRoot("SYSTEMROOT", std::nullopt);
    ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    auto offer = testOffer();
    offer.processArgs = {"/opt/vaelt/vaelt-desktop", "a b"};
    offer.settings.windows.installMode = config::InstallMode::Quiet;
    offer.onBeforeExit = [&] { std::ofstream(marker) << "x"; };
    const std::string msi("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 database", 17);

    EXPECT_EXIT(
        {
          const UpdaterError failure = installPackage(offer, bytesOf(msi));
          std::fprintf(stderr, "returned: %s\n", failure.text().c_str());
          std::exit(1);
        },
        ::testing::ExitedWithCode(0), "^$");

    ASSERT_TRUE(waitForFile(record));
    const fs::path folder = packageFolderIn(temp);
    const fs::path installer = folder / "Vaelt-1.4.0-installer.msi";
    EXPECT_EQ(
        splitNul(readFile(record)),
        (std::vector<std::string>{"cleaned", "/i", installer.string(), "/quiet", "/promptrestart",
                                  "AUTOLAUNCHAPP=True", "LAUNCHAPPARGS=\"a b\""}));
    EXPECT_EQ(readFile(installer), msi);
  }
}

// A folder under `root` whose path is `length` bytes long.
fs::path folderOfLength(const fs::path& root, std::size_t length) {
  fs::path folder = root;
  while (folder.string().size() + 1 < length) {
    const std::size_t left = length - folder.string().size() - 1;
    folder /= std::string(std::min<std::size_t>(left, 200), 'd');
  }
  fs::create_directories(folder);
  return folder;
}

// Only an installer that started keeps its package folder: after any other
// failure the restarted program offers the update again, and every try
// would leave one more folder behind. A plain "MZ" file is no program this
// system can run. Each hand-over runs in a child, so a start that wrongly
// succeeded could not end the test process with a passing status.
TEST(InstallPackageDeathTest, AFailedHandOverLeavesNoPackageFolder) {
  TempDir root;
  const fs::path temp = root.path() / "tmp";
  fs::create_directory(temp);
  // Room for the package folder, none for the installer's path in it.
  const fs::path deep = folderOfLength(root.path() / "deep", PATH_MAX - 40);
  const std::string_view cannotRun = "IoFailure: Exec format error \\(os error 8\\)\n";
  struct Case {
    const char* name;
    fs::path temp;
    std::vector<std::uint8_t> bytes;
    std::string printed;  // a pattern
  };
  const Case cases[] = {
      {"an archive without an installer", temp,
       ZipBuilder().file("readme.txt", "r").file("SETUP.EXE", "MZ").bytes(),
       "NoInstallerInArchive\n"},
      {"a written installer that cannot start", temp, bytesOf("MZ"),
       "cleanup saw: Vaelt-1\\.4\\.0-installer\\.exe\n" + std::string(cannotRun)},
      {"an unpacked installer that cannot start", temp,
       ZipBuilder().file("readme.txt", "r").file("Vaelt-setup.exe", "MZ").bytes(),
       "cleanup saw: Vaelt-setup\\.exe readme\\.txt\n" + std::string(cannotRun)},
      {"an installer's path too long to start", deep,
       ZipBuilder().file("Vaelt-setup.exe", "MZ").bytes(),
       "cleanup saw: Vaelt-setup\\.exe\nIoFailure: File name too long \\(os error 36\\)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv tmp("TMPDIR", c.temp.string());
    auto offer = testOffer();
    offer.onBeforeExit = [&] {
      // The clean-up runs once the installer is ready.
      std::vector<std::string> names;
      for (const auto& entry : fs::directory_iterator(packageFolderIn(c.temp))) {
        names.push_back(entry.path().filename().string());
      }
      std::ranges::sort(names);
      std::string seen;
      for (const auto& name : names) seen += " " + name;
      std::fprintf(stderr, "cleanup saw:%s\n", seen.c_str());
    };
    EXPECT_EXIT(
        {
          const UpdaterError failure = installPackage(offer, c.bytes);
          if (failure.is<error::IoFailure>()) {
            std::fprintf(stderr, "IoFailure: %s\n", failure.text().c_str());
          } else if (failure.is<error::NoInstallerInArchive>()) {
            std::fprintf(stderr, "NoInstallerInArchive\n");
          }
          std::exit(42);
        },
        ::testing::ExitedWithCode(42), "^" + c.printed + "$");
    EXPECT_TRUE(fs::is_empty(c.temp));
  }
}

// What cannot be removed of the package folder after a failed start (here
// a mount point, put there while the windows closed, in the child's own
// mount namespace) stays; everything else goes, and the failure says which
// folder stayed and how much of it, in a line of its own.
TEST(InstallPackage, APackageFolderThatStaysInPartIsNamedAfterTheFailure) {
  TempDir temp;
  const auto outcome = testing_support::runWithTimeLimit(
      [&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
          return std::string("no mount namespace: ") + std::strerror(errno);
        }
        ::setenv("TMPDIR", temp.path().c_str(), 1);
        auto offer = testOffer();
        offer.onBeforeExit = [&] {
          const fs::path mountPoint = packageFolderIn(temp.path()) / "sub/mnt";
          fs::create_directories(mountPoint);
          ::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=64k");
          std::ofstream(mountPoint / "theirs") << "x";
        };
        const auto package = ZipBuilder()
                                 .file("readme.txt", "r")
                                 .file("sub/more.txt", "m")
                                 .file("Vaelt-setup.exe", "MZ")
                                 .bytes();
        const UpdaterError failure = installPackage(offer, package);
        std::string result = failure.text() + "|" + failure.leftBehind().value_or("nothing left");
        for (const auto& left : treeOf(temp.path())) result += "|" + left;
        return result;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
  const std::string folder = temp.path().string() + "/Vaelt-1\\.4\\.0-updater-[A-Za-z0-9]{6}";
  EXPECT_TRUE(std::regex_match(
      *outcome,
      std::regex("Exec format error \\(os error 8\\)\\|could not remove the package folder: "
                 "2 entries left at path \"" +
                 folder + "\"\\|(Vaelt-1\\.4\\.0-updater-[A-Za-z0-9]{6})\\|\\1/sub\\|\\1/sub/mnt\\|"
                 "\\1/sub/mnt/theirs")))
      << *outcome;
}

}  // namespace
}  // namespace vaelt::update
