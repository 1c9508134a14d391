// The packaging tool writes the bundle word into a built program, and the
// program reads it back at run time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/bundle_marker.hpp"
#include "support/files.hpp"

namespace vaelt::update {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string output;  // standard output and standard error
};

Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) result.output += buffer;
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

class BundleTypeTest : public ::testing::Test {
 protected:
  // A fresh copy of the probe, as the link left it.
  fs::path probe(const std::string& name) {
    const fs::path copy = temp_.path() / name;
    fs::copy_file(VAELT_BUNDLE_TYPE_PROBE, copy);
    return copy;
  }
  Outcome mark(const fs::path& program, const std::string& word) {
    return run(quoted(VAELT_MARK_BUNDLE) + " " + quoted(program) + " " + word);
  }

  testing_support::TempDir temp_;
};

TEST_F(BundleTypeTest, AMarkedProgramReportsTheWordItWasMarkedWith) {
  struct Case {
    const char* word;  // nullptr: not marked
    const char* reported;
  };
  const Case cases[] = {
      {nullptr, "unknown"}, {"DEB", "deb"},  {"RPM", "rpm"},     {"APP", "appimage"},
      {"MSI", "msi"},       {"NSS", "nsis"}, {"XYZ", "unknown"}, {"nss", "unknown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word == nullptr ? "unmarked" : c.word);
    const fs::path program = probe(c.word == nullptr ? "unmarked" : c.word);
    if (c.word != nullptr) {
      const Outcome marked = mark(program, c.word);
      ASSERT_EQ(marked.status, 0) << marked.output;
    }
    const Outcome reported = run(quoted(program));
    EXPECT_EQ(reported.status, 0);
    EXPECT_EQ(reported.output, std::string(c.reported) + "\n");
  }
}

TEST_F(BundleTypeTest, AMarkedProgramCanBeMarkedAgain) {
  const fs::path program = probe("again");
  ASSERT_EQ(mark(program, "DEB").status, 0);
  ASSERT_EQ(mark(program, "NSS").status, 0);
  EXPECT_EQ(run(quoted(program)).output, "nsis\n");
}

TEST_F(BundleTypeTest, TheToolRefusesAFileWithoutTheMarkerOrWithItTwice) {
  const std::string marker = std::string(config::kBundleMarkerPrefix) + "NSS";
  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const Case cases[] = {
      {"none", "not a program", "no bundle-type marker in "},
      // The prefix alone, as the program's own comparison may hold it, is
      // no marker.
      {"prefix", std::string(config::kBundleMarkerPrefix) + '\0' + "NSS",
       "no bundle-type marker in "},
      {"twice", marker + '\0' + "padding" + marker + '\0', "the bundle-type marker is in "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = temp_.path() / c.name;
    std::ofstream(file, std::ios::binary) << c.bytes;
    const Outcome marked = mark(file, "DEB");
    EXPECT_EQ(marked.status, 1);
    EXPECT_NE(marked.output.find(c.message + file.string()), std::string::npos) << marked.output;
    EXPECT_EQ(testing_support::readFile(file), c.bytes) << "the file must stay as it was";
  }
  const Outcome badWord = mark(probe("word"), "DE");
  EXPECT_EQ(badWord.status, 1);
  EXPECT_NE(badWord.output.find("the bundle word must be 3 characters"), std::string::npos);
}

}  // namespace
}  // namespace vaelt::update
