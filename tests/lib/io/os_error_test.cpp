#include "lib/io/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vaelt::io {
namespace {

TEST(OsError, TextNamesTheSystemMessageAndCode) {
  struct Case {
    Error error;
    const char* text;
  };
  const Case cases[] = {
      {Error::fromErrno(ENOENT), "No such file or directory (os error 2)"},
      {Error::fromErrno(EACCES), "Permission denied (os error 13)"},
      {Error::fromErrno(ENOSPC), "No space left on device (os error 28)"},
      // A number the system has no message for still names itself.
      {Error::fromErrno(4242), "Unknown error 4242 (os error 4242)"},
      {Error::withMessage("path contains a NUL byte"), "path contains a NUL byte"},
      {Error::fromErrno(EEXIST).atPath("/tmp/Vaelt-1.4.0-updater-aB3xY9"),
       "File exists (os error 17) at path \"/tmp/Vaelt-1.4.0-updater-aB3xY9\""},
      // Every backslash of the path is doubled; nothing else is escaped.
      {Error::fromErrno(ENOENT).atPath(R"(C:\Temp\a "b"\)"),
       R"(No such file or directory (os error 2) at path "C:\\Temp\\a "b"\\")"},
      {Error::withMessage("failed to write whole buffer").atPath("/t/f"),
       "failed to write whole buffer at path \"/t/f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

TEST(OsError, MessageHasNoTrailingWhiteSpace) {
  for (int code = 0; code < 200; ++code) {
    const std::string message = osErrorMessage(code);
    ASSERT_FALSE(message.empty()) << code;
    EXPECT_EQ(std::string(" \t\n\f\r").find(message.back()), std::string::npos) << code;
  }
}

TEST(OsError, KeepsTheCode) {
  EXPECT_EQ(Error::fromErrno(EPERM).osCode(), EPERM);
  EXPECT_EQ(Error::withMessage("x").osCode(), std::nullopt);
}

}  // namespace
}  // namespace vaelt::io
