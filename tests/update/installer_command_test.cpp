/*
 * Checks how an update's installer is launched. quoteNsisArgument and quoteMsiPropertyArgument
 * turn single arguments into command-line text, and msiexecPath picks the msiexec location from
 * SYSTEMROOT. installerCommand combines these with an offer's install mode, process arguments,
 * installer arguments and relaunch flag to produce a file and a parameter string. Table tests pin
 * the exact text for each case, while round-trip tests feed that text to
 * cmdline::splitWindowsArguments and require the original arguments back. offerFor builds each
 * offer from testOffer, so a table row changes only the four fields it names.
 */
#include "update/installer_command.hpp"

#include <gtest/gtest.h>

#include <random>

#include "lib/cmdline/cmdline.hpp"
#include "update/install_support.hpp"

namespace vaelt::update {
namespace {

using config::InstallMode;
using testing_support::ScopedEnv;
using testing_support::testOffer;

TEST(QuoteNsisArgument, QuotesWhatTheInstallerWouldSplit) {
  struct Case {
    std::string_view argument;
    std::string_view quoted;
  };
  const Case cases[] = {
      {"word", "word"},
      {"", R"("")"},
      {"two words", R"("two words")"},
      {"tab\there", "\"tab\there\""},
      {"https://vaelt.jp/x", R"("https://vaelt.jp/x")"},
      {"/x", R"("/x")"},
      {"--flag=1", "--flag=1"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a"b)", R"(a\"b)"},
      {R"(\\")", R"(\\\\\")"},
      {R"(C:\Program Files\Vaelt\)", R"("C:\Program Files\Vaelt\\")"},
      {R"(C:\dir\\)", R"(C:\dir\\)"},  // not enclosed: trailing backslashes stay
      {R"(C:\a b\\)", R"("C:\a b\\\\")"},
      {R"(a\b)", R"(a\b)"},
      {R"(" a ")", R"("\" a \"")"},
      {"new\nline", "new\nline"},
      {"日本語 テキスト", "\"日本語 テキスト\""},
      {"\xff\xfe\\\"", "\xff\xfe\\\\\\\""},  // not UTF-8: bytes pass unchanged
  };
  for (const auto& c : cases) EXPECT_EQ(quoteNsisArgument(c.argument), c.quoted) << c.argument;
}

TEST(QuoteMsiPropertyArgument, DoublesQuotesForTheProperty) {
  struct Case {
    std::string_view argument;
    std::string_view quoted;
  };
  // The output sits inside a quoted property value, so every quote it needs is doubled: an
  // enclosed argument opens and closes with "" and each quote inside becomes """", e.g. a"b gives
  // ""a""""b"". A space or a quote encloses the argument; a tab alone does not. For a -key=value
  // argument only the part after the first = is enclosed, while k=a b without the dash and -k a
  // without = are enclosed whole.
  const Case cases[] = {
      {"", R"("""")"},
      {"word", "word"},
      {"tab\tonly", "tab\tonly"},
      {"/x", "/x"},
      {"a b", R"(""a b"")"},
      {"-k=a b", R"(-k=""a b"")"},
      {"-k=v=w x", R"(-k=""v=w x"")"},
      {"-k a", R"(""-k a"")"},
      {"k=a b", R"(""k=a b"")"},
      {R"(a"b)", R"(""a""""b"")"},
      {R"(-k="x")", R"(-k=""""""x"""""")"},
      {R"(")", R"("""""""")"},
      {"日本 語", "\"\"日本 語\"\""},
      // Bytes that are not UTF-8 become U+FFFD, quoted or not.
      {"a\xff", "a\xEF\xBF\xBD"},
      {"a \xff", "\"\"a \xEF\xBF\xBD\"\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quoteMsiPropertyArgument(c.argument), c.quoted) << c.argument;
  }
}

TEST(MsiexecPath, SystemRootWhenSetAndUtf8) {
  struct Case {
    std::optional<std::string> systemRoot;
    std::string_view path;
  };
  // SYSTEMROOT is used only when it is set and is valid UTF-8, and is then followed by
  // \System32\msiexec.exe, so an empty value yields a path that starts at the backslash; an unset
  // or undecodable value falls back to the bare file name.
  const Case cases[] = {
      {R"(C:\Windows)", R"(C:\Windows\System32\msiexec.exe)"},
      {"", R"(\System32\msiexec.exe)"},
      {"D:\\Win 日本", "D:\\Win 日本\\System32\\msiexec.exe"},
      {std::nullopt, "msiexec.exe"},
      {"C:\\Win\xff", "msiexec.exe"},
      {"C:\\Win\xED\xA0\x80", "msiexec.exe"},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    // The guard is made anew for each row; nullopt is the unset case, which the failure label
    // reports as (unset).
    ScopedEnv systemRoot("SYSTEMROOT", c.systemRoot);
    EXPECT_EQ(msiexecPath(), c.path) << c.systemRoot.value_or("(unset)");
  }
}

// One row of the mode tables: what the offer carries and the parameter text
// the installer gets.
struct Case {
  InstallMode mode;
  // The first element is the program's own path; the tables show it never reaches the parameters,
  // only what follows it.
  std::vector<std::string> processArgs;
  // Appended as given, without quoting, after the process arguments.
  std::vector<std::string> installerArgs;
  // When false, the relaunch switches and the process arguments are left out, while installerArgs
  // stay.
  bool relaunch;
  std::string_view parameters;
};

// Starts from testOffer, so every field a row does not name keeps the shared default.
UpdateOffer offerFor(const Case& c) {
  auto offer = testOffer();
  offer.settings.windows.installMode = c.mode;
  offer.processArgs = c.processArgs;
  offer.installerArgs = c.installerArgs;
  offer.relaunchAfterInstall = c.relaunch;
  return offer;
}

TEST(InstallerCommand, NsisSwitchesForEachMode) {
  const std::vector<std::string> none;
  const std::vector<std::string> args = {"/opt/vaelt/vaelt-desktop", "--open", "a b", "/x"};
  const std::vector<std::string> pathOnly = {"/opt/vaelt/vaelt-desktop"};
  const std::vector<std::string> extra = {"/D=C:\\Vaelt", "\"raw arg\""};
  // Passive adds /P and Quiet adds /S before /UPDATE; BasicUi adds nothing. /R comes only with
  // relaunch in the first two modes, and /ARGS comes with relaunch in all three, followed by the
  // quoted process arguments. An empty process argument still appears as "", so the installer sees
  // the same count.
  const Case cases[] = {
      {InstallMode::Passive, pathOnly, none, true, "/P /UPDATE /R /ARGS"},
      {InstallMode::Quiet, pathOnly, none, true, "/S /UPDATE /R /ARGS"},
      {InstallMode::BasicUi, pathOnly, none, true, "/UPDATE /ARGS"},
      {InstallMode::Passive, args, none, true, R"(/P /UPDATE /R /ARGS --open "a b" "/x")"},
      {InstallMode::Quiet, args, none, true, R"(/S /UPDATE /R /ARGS --open "a b" "/x")"},
      {InstallMode::BasicUi, args, none, true, R"(/UPDATE /ARGS --open "a b" "/x")"},
      {InstallMode::Passive, args, extra, true,
       R"(/P /UPDATE /R /ARGS --open "a b" "/x" /D=C:\Vaelt "raw arg")"},
      {InstallMode::Passive, args, extra, false, R"(/P /UPDATE /D=C:\Vaelt "raw arg")"},
      {InstallMode::BasicUi, args, none, false, "/UPDATE"},
      {InstallMode::Passive, {"prog", ""}, none, true, R"(/P /UPDATE /R /ARGS "")"},
  };
  const InstallerFile installer{.kind = InstallerKind::Nsis,
                                .path = "/tmp/Vaelt-1.4.0-updater-aB3xY9/setup.exe",
                                .folder = "/tmp/Vaelt-1.4.0-updater-aB3xY9"};
  for (const auto& c : cases) {
    const InstallerCommand command = installerCommand(installer, offerFor(c));
    // For an NSIS installer the file run is the installer itself.
    EXPECT_EQ(command.file, "/tmp/Vaelt-1.4.0-updater-aB3xY9/setup.exe");
    EXPECT_EQ(command.parameters, c.parameters);
  }
}

TEST(InstallerCommand, MsiexecSwitchesForEachMode) {
  ScopedEnv systemRoot("SYSTEMROOT", R"(C:\Windows)");
  const std::vector<std::string> none;
  const std::vector<std::string> args = {"/opt/vaelt/vaelt-desktop", "--open", "a b", "-k=v w"};
  const std::vector<std::string> pathOnly = {"/opt/vaelt/vaelt-desktop"};
  const std::vector<std::string> extra = {"INSTALLDIR=\"C:\\V\"", "/l*v log.txt"};
  // The package path always follows /i in quotes, whether or not it holds a space.
  const std::string file = R"(/i "/tmp/V-updater-x/Vaelt-1.4.0-installer.msi")";
  // After the package come the mode switch (/passive, /quiet or /qb+) and /promptrestart, then
  // installerArgs as given. Relaunch adds AUTOLAUNCHAPP=True and LAUNCHAPPARGS, which holds the
  // process arguments after the program path, joined by spaces and quoted by the property rules;
  // with no such arguments it is "".
  const Case cases[] = {
      {InstallMode::Passive, pathOnly, none, true,
       R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::Quiet, pathOnly, none, true,
       R"( /quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::BasicUi, pathOnly, none, true,
       R"( /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")"},
      {InstallMode::Passive, args, none, true,
       R"( /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--open ""a b"" -k=""v w""")"},
      {InstallMode::BasicUi, args, extra, true,
       R"( /qb+ /promptrestart INSTALLDIR="C:\V" /l*v log.txt AUTOLAUNCHAPP=True LAUNCHAPPARGS="--open ""a b"" -k=""v w""")"},
      {InstallMode::Quiet, args, extra, false,
       R"( /quiet /promptrestart INSTALLDIR="C:\V" /l*v log.txt)"},
  };
  const InstallerFile installer{.kind = InstallerKind::Msi,
                                .path = "/tmp/V-updater-x/Vaelt-1.4.0-installer.msi",
                                .folder = "/tmp/V-updater-x"};
  for (const auto& c : cases) {
    const InstallerCommand command = installerCommand(installer, offerFor(c));
    EXPECT_EQ(command.file, R"(C:\Windows\System32\msiexec.exe)");
    // Each row's text starts with the space that separates it from the package part.
    EXPECT_EQ(command.parameters, file + std::string(c.parameters));
  }
}

TEST(InstallerCommand, MsiexecFromThePathWithoutSystemRoot) {
  ScopedEnv systemRoot("SYSTEMROOT", std::nullopt);
  const InstallerFile installer{.kind = InstallerKind::Msi, .path = "/t/a.msi", .folder = "/t"};
  EXPECT_EQ(installerCommand(installer, testOffer()).file, "msiexec.exe");
}

// msiexec splits its command line by the Windows rules too: the package's
// path comes back whole whatever the temporary folder's name holds.
TEST(InstallerCommand, MsiexecReadsThePackagePathBackWhole) {
  const std::string_view paths[] = {
      "/tmp/V-updater-x/Vaelt-1.4.0-installer.msi",
      "/tmp/a \"b\"/V-updater-x/Vaelt-1.4.0-installer.msi",
      R"(/tmp/back\"slash\\"/V-updater-x/Vaelt-1.4.0-installer.msi)",
      "/tmp/\"/V-updater-x/Vaelt-1.4.0-installer.msi",
  };
  for (const auto path : paths) {
    const InstallerFile installer{.kind = InstallerKind::Msi,
                                  .path = std::string(path),
                                  .folder = std::filesystem::path(std::string(path)).parent_path()};
    // Splitting is the check: quotes and backslashes in folder names must not move the boundaries
    // between /i, the path and the mode switch.
    const auto arguments =
        cmdline::splitWindowsArguments(installerCommand(installer, testOffer()).parameters);
    // Asserted first so that indexing the three elements below stays in range.
    ASSERT_GE(arguments.size(), 3u) << path;
    EXPECT_EQ(arguments[0], "/i");
    EXPECT_EQ(arguments[1], path);
    // testOffer's mode gives /passive here, as in the passive MSI row.
    EXPECT_EQ(arguments[2], "/passive") << path;
  }
}

// The installer reads its arguments back by the Windows command-line rules;
// whatever the program was started with must arrive unchanged.
TEST(InstallerCommand, NsisArgumentsComeBackWhole) {
  const std::vector<std::string> samples = {
      "",          "a",           "a b",       "\t",         "/",       "\"",
      "\\",        "\\\\",        "\\\"",      "a\\",        "a \\",    "a\\\\ \\\"\\",
      "\" \"",     "--x=\"y z\"", "C:\\P F\\", "\\\\srv\\s", "日本 語", "\xff\xfe \"",
      "new\nline", "a\"\"b",      "\"\"",      " ",          "x/y\\\\",
  };
  auto offer = testOffer();
  offer.processArgs = {"/opt/vaelt/vaelt-desktop"};
  // The program's path goes first and is dropped from the parameters, so the samples alone follow
  // /ARGS.
  offer.processArgs.insert(offer.processArgs.end(), samples.begin(), samples.end());
  const InstallerFile installer{
      .kind = InstallerKind::Nsis, .path = "/t/setup.exe", .folder = "/t"};
  // testOffer's settings yield the passive, relaunching prefix, as in the first NSIS row.
  std::vector<std::string> expected = {"/P", "/UPDATE", "/R", "/ARGS"};
  expected.insert(expected.end(), samples.begin(), samples.end());
  EXPECT_EQ(cmdline::splitWindowsArguments(installerCommand(installer, offer).parameters),
            expected);
}

TEST(InstallerCommand, GeneratedArgumentsComeBackWhole) {
  // The characters that matter to the rules, plus plain ones and UTF-8.
  const std::vector<std::string> pieces = {"\\", "\"", " ", "\t", "/", "a",    "Z",
                                           "=",  "-",  "é", "\n", "'", "\\\\", "\"\""};
  // A fixed seed makes std::mt19937 produce the same 2000 rounds on every run, so a failing text
  // can be reproduced.
  std::mt19937 random(20240501);
  for (int round = 0; round < 2000; ++round) {
    std::vector<std::string> arguments;
    // Zero arguments make an empty text, which must split into an empty list.
    const auto count = std::uniform_int_distribution<int>(0, 6)(random);
    for (int i = 0; i < count; ++i) {
      std::string argument;
      // A length of zero gives an empty argument, which must come back as an empty argument and
      // not vanish.
      const auto length = std::uniform_int_distribution<int>(0, 8)(random);
      for (int j = 0; j < length; ++j) {
        argument +=
            pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(random)];
      }
      arguments.push_back(argument);
    }
    std::string text;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      // Joined by single spaces, as the parameters are.
      if (i > 0) text += ' ';
      text += quoteNsisArgument(arguments[i]);
    }
    ASSERT_EQ(cmdline::splitWindowsArguments(text), arguments) << text;
  }
}

}  // namespace
}  // namespace vaelt::update
