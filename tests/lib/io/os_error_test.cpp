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
