/*
 * Drives extractZip with archives from ZipBuilder, some patched byte by byte. A good archive must
 * unpack into the target folder. A reader failure must surface as an error text that keeps the
 * reader's reason, and entries written before a failure are not removed. Entry paths that climb
 * out, absolute or backslash paths, link entries, and links already in the folder must all fail
 * without touching anything outside. Each test works in its own TempDir, and treeOf compares the
 * whole resulting tree as sorted relative paths.
 */
#include "lib/zip/unzip.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <fstream>

#include "support/files.hpp"
#include "support/zip_builder.hpp"

namespace vaelt::zip {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::TempDir;
using testing_support::treeOf;
using testing_support::ZipBuilder;

// The offset of the first occurrence of `needle` in `bytes`.
std::size_t find(const std::vector<std::uint8_t>& bytes, std::string_view needle,
                 std::size_t from = 0) {
  // Searches from `from` onward. It aborts when the needle is absent, so a patch that assumes a
  // layout the builder did not produce stops the run instead of writing at the end.
  const auto at = std::search(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                              needle.begin(), needle.end());
  if (at == bytes.end()) std::abort();
  return static_cast<std::size_t>(at - bytes.begin());
}

TEST(ExtractZip, UnpacksFilesAndFolders) {
  TempDir dir;
  const std::string big(300000, 'x');
  auto bytes = ZipBuilder()
                   .file("setup.exe", "MZ installer")
                   .folder("empty/")
                   .file("deep/er/notes.txt", big, true)
                   .file("./dot/./x.txt", "dot")
                   .file("unicode-日本.txt", "ja")
                   .bytes();
  const auto extracted = extractZip(bytes, dir.path());
  ASSERT_TRUE(extracted.has_value()) << extracted.error().text();
  // Folders "deep" and "deep/er" appear without entries of their own, and "./dot/./x.txt" lands as
  // "dot/x.txt" once its "." segments are dropped.
  EXPECT_EQ(treeOf(dir.path()),
            (std::vector<std::string>{"deep", "deep/er", "deep/er/notes.txt", "dot", "dot/x.txt",
                                      "empty", "setup.exe", "unicode-日本.txt"}));
  EXPECT_EQ(readFile(dir.path() / "setup.exe"), "MZ installer");
  // Compared with == so that a failure does not print two 300000-character strings.
  EXPECT_TRUE(readFile(dir.path() / "deep/er/notes.txt") == big);
  EXPECT_EQ(readFile(dir.path() / "dot/x.txt"), "dot");
}

TEST(ExtractZip, ReaderFailuresKeepTheReadersReason) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  auto damagedDirectory = ZipBuilder().file("setup.exe", "MZ").bytes();
  // find gives the offset of 'P', so +2 overwrites the \x01 of the central header's own signature.
  // The reader then finds no valid central directory.
  damagedDirectory[find(damagedDirectory, "PK\x01\x02") + 2] = 0x09;

  auto crc = ZipBuilder().file("a.txt", "first").file("setup.exe", "MZ installer").bytes();
  // The data is stored as plain bytes, since find locates it. Changing its first byte from 'M' to
  // 'X' leaves every header intact and makes only the checksum disagree.
  crc[find(crc, "MZ installer")] = 'X';

  // Compression method 6 (imploding), in the local and the central header.
  auto method = ZipBuilder().file("setup.exe", "MZ").bytes();
  for (const std::string_view header : {"PK\x03\x04", "PK\x01\x02"}) {
    // The method field is 8 bytes into a local header (signature 4, version 2, flags 2) and 10
    // into a central header (signature 4, two versions 2+2, flags 2). Both are patched so the two
    // headers agree.
    const std::size_t at = find(method, header) + (header[2] == 3 ? 8 : 10);
    method[at] = 6;
  }

  std::vector<std::uint8_t> truncated = ZipBuilder().file("setup.exe", "MZ").bytes();
  // Dropping the last 10 bytes leaves the reader no complete end record to start from.
  truncated.resize(truncated.size() - 10);

  const Case cases[] = {
      {"damaged central directory", damagedDirectory, "invalid Zip archive: Not a zip archive"},
      {"cut short", truncated, "invalid Zip archive: Not a zip archive"},
      {"not an archive at all", {'P', 'K', 5, 6, 0, 0}, "invalid Zip archive: Not a zip archive"},
      {"damaged data", crc, "invalid Zip archive: CRC error"},
      {"unknown compression", method, "unsupported Zip archive: Compression method not supported"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto extracted = extractZip(c.bytes, dir.path());
    ASSERT_FALSE(extracted.has_value()) << c.what;
    EXPECT_EQ(extracted.error().text(), c.text) << c.what;
  }
}

TEST(ExtractZip, WhatWasUnpackedBeforeAFailureStays) {
  TempDir dir;
  auto crc = ZipBuilder().file("a.txt", "first").file("setup.exe", "MZ installer").bytes();
  crc[find(crc, "MZ installer")] = 'X';
  // The checksum fails on the second entry, so "a.txt", written before it, stays on disk.
  ASSERT_FALSE(extractZip(crc, dir.path()).has_value());
  EXPECT_EQ(readFile(dir.path() / "a.txt"), "first");
}

// Whatever the entries say, nothing lands outside the folder, and no link is
// made or followed.
TEST(ExtractZip, EntriesThatWouldLeaveTheFolderAreRefused) {
  TempDir outer;
  const fs::path folder = outer.path() / "package";
  const fs::path victim = outer.path() / "victim";
  fs::create_directory(victim);
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {"parent segment", ZipBuilder().file("a.txt", "a").file("../x.exe", "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"parent segment inside",
       ZipBuilder().file("a.txt", "a").file("sub/../../victim/x.exe", "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"parent folder entry", ZipBuilder().file("a.txt", "a").folder("../victim/new/").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"absolute", ZipBuilder().file("a.txt", "a").file((victim / "x.exe").string(), "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"backslash", ZipBuilder().file("a.txt", "a").file(R"(..\victim\x.exe)", "MZ").bytes(),
       "invalid Zip archive: Invalid file path"},
      {"symbolic link",
       ZipBuilder().file("a.txt", "a").link("out", victim.string()).file("out/x.exe", "MZ").bytes(),
       "invalid Zip archive: Symbolic link entries are not allowed"},
  };
  for (const auto& c : cases) {
    // Recreated for each case so that what one case leaves cannot affect the next.
    fs::create_directory(folder);
    const auto extracted = extractZip(c.bytes, folder);
    ASSERT_FALSE(extracted.has_value()) << c.what;
    EXPECT_EQ(extracted.error().text(), c.text) << c.what;
    // "a.txt" comes before the bad entry in every case, so it is written. The rest of the tree,
    // "victim" included, must stay exactly as it was.
    EXPECT_EQ(treeOf(outer.path()),
              (std::vector<std::string>{"package", "package/a.txt", "victim"}))
        << c.what;
    // Removes the partial output so the next case starts from an empty folder.
    fs::remove_all(folder);
  }
}

// A link already in the folder (planted by someone else with the same
// rights) is not followed either.
TEST(ExtractZip, DoesNotFollowALinkInTheFolder) {
  TempDir outer;
  const fs::path folder = outer.path() / "package";
  const fs::path victim = outer.path() / "victim";
  fs::create_directory(folder);
  fs::create_directory(victim);
  // A directory link named "sub" and a file link named "x.exe" both point into victim, so a write
  // that followed either one would land there.
  fs::create_directory_symlink(victim, folder / "sub");
  fs::create_symlink(victim / "x.exe", folder / "x.exe");
  struct Case {
    const char* name;
    int osError;  // kept beside the display text, which hides it
  };
  // ENOTDIR is expected when a link stands where a folder on the path is walked, and ELOOP when
  // the link is the entry's own file. error().text() shows only "i/o error", so the code is
  // checked through osError.
  for (const Case& c : {Case{"sub/y.exe", ENOTDIR}, Case{"x.exe", ELOOP}}) {
    const auto extracted = extractZip(ZipBuilder().file(c.name, "MZ").bytes(), folder);
    ASSERT_FALSE(extracted.has_value()) << c.name;
    EXPECT_EQ(extracted.error().text(), "i/o error") << c.name;
    EXPECT_EQ(extracted.error().osError, c.osError) << c.name;
  }
  // The final proof: nothing was written through either link.
  EXPECT_TRUE(fs::is_empty(victim));
}

}  // namespace
}  // namespace vaelt::zip
