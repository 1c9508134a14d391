/*
 * Tests the new-file helpers: the temporary folder taken from TMPDIR, the random six-character
 * name suffix, and writeNewFile. writeNewFile must refuse an existing path, write the whole byte
 * vector with mode 0600, and leave nothing behind when a write fails partway. Environment changes
 * go through ScopedEnv, which restores the variable at scope end. The file-size limit is set only
 * inside a death-test child.
 */
#include "lib/files/new_files.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace vaelt::files {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// An empty TMPDIR counts as unset, and a relative one is resolved against the current folder.
TEST(SystemTempFolder, TmpdirWhenSetElseSlashTmp) {
  {
    ScopedEnv tmp("TMPDIR", "/var/tmp/x");
    EXPECT_EQ(systemTempFolder(), fs::path("/var/tmp/x"));
  }
  {
    ScopedEnv tmp("TMPDIR", "");
    EXPECT_EQ(systemTempFolder(), fs::path("/tmp"));
  }
  {
    ScopedEnv tmp("TMPDIR", std::nullopt);
    EXPECT_EQ(systemTempFolder(), fs::path("/tmp"));
  }
  {
    ScopedEnv tmp("TMPDIR", "rel/tmp");
    EXPECT_EQ(systemTempFolder(), fs::current_path() / "rel/tmp");
  }
}

TEST(RandomNameSuffix, UsesTheWholeAlphabet) {
  std::string seen;
  for (int i = 0; i < 200; ++i) {
    const auto suffix = randomNameSuffix();
    ASSERT_TRUE(suffix.has_value());
    ASSERT_EQ(suffix->size(), 6u);
    seen += *suffix;
  }
  // Each character is passed to isalnum as unsigned char, since a negative char value is undefined
  // input for it.
  for (const char c : seen) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
  // 1200 draws from 62 characters: every class shows up.
  EXPECT_NE(seen.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
  EXPECT_NE(seen.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos);
  EXPECT_NE(seen.find_first_of("0123456789"), std::string::npos);
}

// A file already at the path keeps its content, and the error text carries the OS error number and
// the quoted path.
TEST(NewFile, MustNotExistYet) {
  TempDir dir;
  const fs::path path = dir.path() / "Vaelt-1.4.0-installer.exe";
  std::ofstream(path) << "theirs";
  const auto written = writeNewFile(path, std::vector<std::uint8_t>{'M', 'Z'});
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().text(), "File exists (os error 17) at path \"" + path.string() + "\"");
  EXPECT_EQ(readFile(path), "theirs");
}

TEST(NewFile, IsWrittenWholeForItsOwnerOnly) {
  TempDir dir;
  const fs::path path = dir.path() / "Vaelt-1.4.0-installer.exe";
  // 5 << 20 is 5 MiB, filled with i % 253 so the pattern's period does not line up with
  // power-of-two block sizes.
  std::vector<std::uint8_t> bytes(5 << 20);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i % 253);
  ASSERT_TRUE(writeNewFile(path, bytes).has_value());
  const std::string back = readFile(path);
  EXPECT_TRUE(back == std::string(bytes.begin(), bytes.end()));
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  // Only the permission bits are compared: 0600 is read and write for the owner and nothing for
  // group or others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
}

// A file-size limit makes the write fail half-way: the half-written file
// must not stay behind.
TEST(NewFileDeathTest, AFileThatCannotBeWrittenWholeIsRemoved) {
  TempDir dir;
  const fs::path path = dir.path() / "Vaelt-1.4.0-installer.exe";
  // SIGXFSZ is ignored in the child so that passing the 4096-byte limit fails the write with an
  // error instead of killing the process.
  EXPECT_EXIT(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit;
        limit.rlim_cur = limit.rlim_max = 4096;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        const auto written = writeNewFile(path, std::vector<std::uint8_t>(1 << 20, 0x4D));
        std::fprintf(stderr, "%s|%d\n", written ? "written" : written.error().text().c_str(),
                     static_cast<int>(fs::exists(path)));
        std::exit(0);
      },
      ::testing::ExitedWithCode(0),
      "^File too large \\(os error 27\\) at path \"" + path.string() + "\"\\|0\n");
  // Checked from the parent: the child's failed write left the temporary folder empty.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace vaelt::files
