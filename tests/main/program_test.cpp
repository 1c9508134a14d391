#include "main/program.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "shell/setup.hpp"
#include "support/files.hpp"

namespace vaelt::program {
namespace {

TEST(Program, RegistersTheOpenerThenTheDialogAndSetsTheSetupHook) {
  const desktop::Builder builder = assembleBuilder();
  EXPECT_EQ(builder.facilityNames(), (std::vector<std::string_view>{"opener", "dialog"}));
  using Hook = std::expected<void, desktop::ShellError> (*)(desktop::App&);
  const Hook* hook = builder.setupHook().target<Hook>();
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(*hook, &shell::runSetup);
}

// Every shared library the dynamic loader maps for a program before it calls
// its main: the whole closure of the needed ones, and whatever their
// constructors load, as the loader reports them (LD_DEBUG=files) up to the
// moment it transfers control. The program starts without a display and
// home of its own, so it ends soon after.
std::vector<std::string> librariesBeforeMain(const std::string& path, const std::string& home) {
  std::vector<std::string> loaded;
  const std::string command =
      "timeout -s KILL 60 env -i HOME='" + home + "' LD_DEBUG=files '" + path + "' 2>&1 >/dev/null";
  FILE* output = ::popen(command.c_str(), "r");
  if (output == nullptr) return loaded;
  char line[4096];
  bool inMain = false;
  while (::fgets(line, sizeof line, output) != nullptr) {
    const std::string text(line);
    if (text.find("transferring control:") != std::string::npos) inMain = true;
    const auto name = text.find("file=");
    if (inMain || name == std::string::npos ||
        text.find("generating link map") == std::string::npos) {
      continue;
    }
    loaded.push_back(text.substr(name + 5, text.find(' ', name) - name - 5));
  }
  ::pclose(output);
  return loaded;
}

// The HTTP client loads libcurl, and with it its TLS libraries, at the update
// check's first request: linked in, they would be bound at every start, on
// the way to the window. What the window needs binds no TLS library either,
// but it does bring cryptography: libcrypto, OpenSSL's primitives without
// TLS, comes with libzip's encryption, and libgcrypt and Kerberos'
// libk5crypto with WebKit.
TEST(Program, BindsNeitherLibcurlNorATlsLibraryBeforeMain) {
  testing_support::TempDir home;
  const std::vector<std::string> loaded =
      librariesBeforeMain(VAELT_PRODUCT_PATH, home.path().string());
  // Reached only through GTK: the closure, not the program's own list.
  ASSERT_NE(std::ranges::find(loaded, "libpango-1.0.so.0"), loaded.end())
      << "the loader named no library bound through another one for " << VAELT_PRODUCT_PATH;
  for (const std::string& library : loaded) {
    for (const char* name : {"libcurl", "libssl", "libgnutls"}) {
      EXPECT_FALSE(library.starts_with(name)) << library;
    }
  }
}

// The test builds' hooks cost the product nothing: it links their empty
// definitions, so none of what the control channel writes is in it. Each
// text is looked for in a test build too, to show it is spelled as written.
TEST(Program, TheProductCarriesNothingOfTheTestBuildsHooks) {
  const std::string product = testing_support::readFile(VAELT_PRODUCT_PATH);
  const std::string testBuild = testing_support::readFile(VAELT_TEST_BUILD_PATH);
  ASSERT_FALSE(product.empty()) << VAELT_PRODUCT_PATH;
  ASSERT_FALSE(testBuild.empty()) << VAELT_TEST_BUILD_PATH;
  struct Case {
    const char* text;
    const char* whose;
  };
  for (const auto& [text, whose] : {
           Case{"VAELT_TEST_EVENTS", "the channel's events file"},
           Case{"VAELT_TEST_COMMANDS", "the channel's command FIFO"},
           Case{"update-finished", "the update task's end"},
           Case{"toolkit-ready", "a start-up phase"},
           Case{"response-committed", "a start-up phase"},
       }) {
    SCOPED_TRACE(whose);
    EXPECT_EQ(product.find(text), std::string::npos) << text << " in " << VAELT_PRODUCT_PATH;
    EXPECT_NE(testBuild.find(text), std::string::npos) << text << " in " << VAELT_TEST_BUILD_PATH;
  }
}

}  // namespace
}  // namespace vaelt::program
