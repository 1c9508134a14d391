/*
 * Checks openFileWithParameters against a shell script that writes each argument it receives on
 * its own line to a record file. Parameters split on spaces, double quotes group words, and a
 * backslash escapes a quote. Shell syntax arrives as plain words, and a bare name is searched on
 * PATH. A failed start returns the system's message with its error number. waitFor reaps the
 * started child before the record is read, and lines turns the record back into the argument list.
 */
#include "desktop/open_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/scoped_env.hpp"

namespace vaelt::desktop {
namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::ScopedEnv;
using testing_support::TempDir;

// A stand-in program that records its arguments after argv[0], one per
// line, in `record`.
void writeRecorder(const fs::path& path, const fs::path& record, mode_t mode) {
  std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                      << record.string() << "'\n";
  ::chmod(path.c_str(), mode);
}

// Retries waitpid until it succeeds, so an interrupted wait is not taken as the child's end; gives
// the raw status for the WIFEXITED checks.
int waitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
  }
  return status;
}

// Splits at each newline and keeps only complete lines: "a\nb" gives {"a"}, dropping text after
// the last newline, which suits a record that ends every argument with one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    result.push_back(text.substr(start, end - start));
  }
  return result;
}

TEST(OpenFileWithParameters, StartsAPathWithTheSplitParametersAndNoShell) {
  TempDir dir;
  const fs::path program = dir.path() / "setup.exe";
  const fs::path record = dir.path() / "record";
  // As the hand-over writes it: readable and writable for the owner only.
  writeRecorder(program, record, 0600);

  // Every shell metacharacter here must reach the program as a literal word; if a shell read the
  // string, touch would create pwned and pwned2 in the working folder, which the checks after the
  // run look for.
  const auto started = openFileWithParameters(
      program.string(), R"(/P /UPDATE "two words" a\"b ; touch pwned $(touch pwned2) `x`)");
  ASSERT_TRUE(started.has_value()) << started.error().text();
  const int status = waitFor(*started);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

  // Spaces split words, the quoted pair stays one word without its quotes, and \" yields a bare
  // quote, so a\"b becomes a"b.
  EXPECT_EQ(lines(readFile(record)),
            (std::vector<std::string>{"/P", "/UPDATE", "two words", "a\"b", ";", "touch", "pwned",
                                      "$(touch", "pwned2)", "`x`"}));
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists("pwned2"));
  struct stat status_ {};
  ASSERT_EQ(::stat(program.c_str(), &status_), 0);
  // The program was written 0600 and is expected at 0700 afterwards: the call adds owner execute
  // and nothing for group or others.
  EXPECT_EQ(status_.st_mode & 07777, 0700u);
}

TEST(OpenFileWithParameters, LooksABareNameUpOnThePath) {
  TempDir dir;
  const fs::path bin = dir.path() / "bin";
  fs::create_directory(bin);
  const fs::path record = dir.path() / "record";
  writeRecorder(bin / "msiexec.exe", record, 0700);
  // A missing PATH counts as empty.
  const std::string oldPath = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  // ScopedEnv lives only inside the lambda, so PATH is restored before any assertion can end the
  // test early.
  const auto started = [&] {
    const ScopedEnv path("PATH", bin.string() + ":" + oldPath);
    return openFileWithParameters("msiexec.exe", "/i \"/a b/c.msi\" /passive");
  }();
  ASSERT_TRUE(started.has_value()) << started.error().text();
  waitFor(*started);
  // The quoted "/a b/c.msi" stays one argument despite its space.
  EXPECT_EQ(lines(readFile(record)), (std::vector<std::string>{"/i", "/a b/c.msi", "/passive"}));
}

TEST(OpenFileWithParameters, AFileThatCannotStartGivesTheSystemsError) {
  TempDir dir;
  const fs::path plain = dir.path() / "Vaelt-1.4.0-installer.exe";
  std::ofstream(plain) << "MZ";
  const fs::path folder = dir.path() / "folder.exe";
  fs::create_directory(folder);
  struct Case {
    std::string file;
    const char* text;
  };
  // Errors read as the system's message followed by "(os error N)"; a bare name absent from PATH
  // fails like a missing absolute path, and a directory gives permission denied.
  const Case cases[] = {
      {plain.string(), "Exec format error (os error 8)"},
      {(dir.path() / "missing.exe").string(), "No such file or directory (os error 2)"},
      {"vaelt-no-such-program.exe", "No such file or directory (os error 2)"},
      {folder.string(), "Permission denied (os error 13)"},
  };
  for (const auto& c : cases) {
    // The parameter string is the same in every case, so only the file decides the failure.
    const auto started = openFileWithParameters(c.file, "/S");
    ASSERT_FALSE(started.has_value()) << c.file;
    EXPECT_EQ(started.error().text(), c.text) << c.file;
  }
}

}  // namespace
}  // namespace vaelt::desktop
