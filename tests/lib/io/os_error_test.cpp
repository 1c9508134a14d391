#include "lib/io/os_error.hpp"

#include <gtest/gtest.h>
#include <libintl.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/io/error_line.hpp"
#include "lib/utf8/utf8.hpp"
#include "support/files.hpp"
#include "support/standard_error.hpp"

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

// Builds the locale `name` (ja_JP.EUC-JP) from the system's locale sources
// into `folder`, for LOCPATH.
void buildLocale(const std::filesystem::path& folder, const std::string& name) {
  const auto dot = name.find('.');
  const auto log = folder / (name + ".log");
  const std::string command = "localedef -i " + name.substr(0, dot) + " -f " +
                              name.substr(dot + 1) + " '" + (folder / name).string() + "' >'" +
                              log.string() + "' 2>&1";
  // 1: built, with warnings about the sources.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << command << ": " << status << "\n"
                                                             << testing_support::readFile(log);
  ASSERT_TRUE(std::filesystem::exists(folder / name / "LC_MESSAGES")) << command;
}

// The failure line that a process in `locale` writes for the error `code`;
// with `catalogs`, the system's messages come from the catalog there.
std::string lineInLocale(const std::filesystem::path& locales, const std::string& locale, int code,
                         const std::filesystem::path& catalogs = {}) {
  auto child = testing_support::standardErrorOfChild([&] {
    setenv("LOCPATH", locales.c_str(), 1);
    unsetenv("LANGUAGE");
    if (std::setlocale(LC_ALL, locale.c_str()) == nullptr) _exit(3);
    if (!catalogs.empty() && ::bindtextdomain("libc", catalogs.c_str()) == nullptr) _exit(4);
    writeErrorLine("前回のテナントを記録できませんでした(/home/u/last-tenant): " +
                   Error::fromErrno(code).text());
  });
  if (!child.succeeded) return "the child failed: " + child.text;
  return child.text;
}

// The system words its messages in the locale's character set; the line
// around them is UTF-8, and so must the message be, in the user's language.
TEST(OsError, MessagesAreUtf8InTheUsersLanguageWhateverTheCharacterSet) {
  testing_support::TempDir locales;
  buildLocale(locales.path(), "ja_JP.EUC-JP");
  buildLocale(locales.path(), "ja_JP.UTF-8");
  for (const int code : {ENOENT, EACCES, ENOSPC, 4242}) {
    SCOPED_TRACE(code);
    const std::string euc = lineInLocale(locales.path(), "ja_JP.EUC-JP", code);
    const std::string utf8 = lineInLocale(locales.path(), "ja_JP.UTF-8", code);
    const std::string english = lineInLocale(locales.path(), "C", code);
    EXPECT_TRUE(utf8::decode(euc).has_value()) << euc;
    EXPECT_EQ(euc, utf8);
    // The same error, in Japanese.
    EXPECT_NE(euc, english);
    EXPECT_TRUE(euc.ends_with(" (os error " + std::to_string(code) + ")\n")) << euc;
  }
}

// In TSCII one byte may stand for a ligature of four characters, twelve bytes
// of UTF-8; a message of them still arrives whole, not in English.
TEST(OsError, AMessageManyTimesLongerInUtf8StillConverts) {
  testing_support::TempDir folder;
  buildLocale(folder.path(), "ta_IN.TSCII");
  std::string ligatures;
  for (int i = 0; i < 16; ++i) ligatures += "ஸ்ரீ";
  const auto catalogs = folder.path() / "catalogs";
  std::filesystem::create_directories(catalogs / "ta" / "LC_MESSAGES");
  {
    std::ofstream po(folder.path() / "libc.po");
    po << "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n"
       << "msgid \"No such file or directory\"\nmsgstr \"" << ligatures << "\"\n";
  }
  const std::string command = "msgfmt -o '" + (catalogs / "ta/LC_MESSAGES/libc.mo").string() +
                              "' '" + (folder.path() / "libc.po").string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(lineInLocale(folder.path(), "ta_IN.TSCII", ENOENT, catalogs),
            "前回のテナントを記録できませんでした(/home/u/last-tenant): " + ligatures +
                " (os error 2)\n");
}

}  // namespace
}  // namespace vaelt::io
