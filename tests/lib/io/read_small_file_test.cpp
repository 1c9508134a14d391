/*
 * Checks readSmallFile against a table of things that can stand at a path: regular files around
 * the size limit, links, a sparse huge file, a FIFO, a device, a folder and a missing path. Each
 * case builds its object in a fresh temporary folder and then reads it under a ten-second limit.
 * The outcome is folded into one string, either the bytes or "error: " and the error's text, and
 * compared with the case.
 */
#include "lib/io/read_small_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "support/files.hpp"
#include "support/time_limit.hpp"

namespace vaelt::io {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The cases test both sides of this limit: exactly 65536 bytes is read, and 65537 bytes is
// refused.
constexpr std::size_t kLimit = 64 * 1024;

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Everything that can stand at a path, read with a time limit: a FIFO
// without a writer or an endless device must be refused at once, not waited
// for or read until memory runs out.
TEST(ReadSmallFile, ReadsOnlyASmallRegularFileAndNeverWaits) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string result;  // the bytes, or "error: " and the error's text
  };
  const Case cases[] = {
      {"small file", [](const fs::path& p) { writeFile(p, "https://acme.example"); },
       "https://acme.example"},
      {"empty file", [](const fs::path& p) { writeFile(p, ""); }, ""},
      {"exactly the limit", [](const fs::path& p) { writeFile(p, std::string(kLimit, 'a')); },
       std::string(kLimit, 'a')},
      {"link to a small file",
       [](const fs::path& p) {
         writeFile(p.parent_path() / "target", "through");
         // The relative target resolves against the link's own folder, so it leads to the file
         // written just above.
         fs::create_symlink("target", p);
       },
       "through"},
      {"one byte over the limit",
       [](const fs::path& p) { writeFile(p, std::string(kLimit + 1, 'a')); },
       "error: File too large (os error 27)"},
      {"100 MB file, not read",
       [](const fs::path& p) {
         writeFile(p, "");
         // The file grows to 100,000,000 bytes without any data being written, so it can only be
         // refused by its size.
         fs::resize_file(p, 100'000'000);
       },
       "error: File too large (os error 27)"},
      {"FIFO without a writer", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "error: not a regular file"},
      {"link to an endless device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "error: not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "error: not a regular file"},
      {"nothing there", [](const fs::path&) {}, "error: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own folder, so no case sees what another one left behind.
    testing_support::TempDir folder;
    const fs::path path = folder.path() / "file";
    c.make(path);
    const auto result = testing_support::runWithTimeLimit(
        [&] {
          const auto bytes = readSmallFile(path, kLimit);
          return bytes ? *bytes : "error: " + bytes.error().text();
        },
        10s);
    // An empty result holds the runner's error message; it is recorded and the loop goes on, so
    // the other cases still run.
    if (!result) {
      ADD_FAILURE() << result.error();
      continue;
    }
    EXPECT_EQ(*result, c.result);
  }
}

}  // namespace
}  // namespace vaelt::io
