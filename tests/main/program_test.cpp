#include "main/program.hpp"

#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "shell/setup.hpp"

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

// The shared libraries a program has bound before its main, from its dynamic
// section as readelf prints it.
std::vector<std::string> neededLibraries(const std::string& path) {
  std::vector<std::string> needed;
  FILE* output = ::popen(("readelf --dynamic --wide '" + path + "'").c_str(), "r");
  if (output == nullptr) return needed;
  char line[4096];
  while (::fgets(line, sizeof line, output) != nullptr) {
    const std::string text(line);
    const auto open = text.find("Shared library: [");
    if (open == std::string::npos) continue;
    const auto start = open + 17;
    needed.push_back(text.substr(start, text.find(']', start) - start));
  }
  ::pclose(output);
  return needed;
}

// The HTTP client loads libcurl with the update check's first request:
// linked in, it and the TLS libraries it brings would be bound at every
// start, on the way to the window.
TEST(Program, BindsNoHttpOrTlsLibraryBeforeMain) {
  const std::vector<std::string> needed = neededLibraries(VAELT_PRODUCT_PATH);
  ASSERT_FALSE(needed.empty()) << "readelf found no needed library in " << VAELT_PRODUCT_PATH;
  for (const std::string& library : needed) {
    for (const char* name : {"libcurl", "libssl", "libcrypto", "libgnutls"}) {
      EXPECT_FALSE(library.starts_with(name)) << library;
    }
  }
}

}  // namespace
}  // namespace vaelt::program
