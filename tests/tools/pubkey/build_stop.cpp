// Configures this project in a scratch folder with update keys that every
// update would fail to verify with: the configuration library, which compiles
// the key in, waits for the key check, and the check stops the build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "lib/base64/base64.hpp"
#include "support/files.hpp"

namespace {

using vaelt::testing_support::readFile;
using vaelt::testing_support::TempDir;

std::pair<int, std::string> run(const std::string& command) {
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  std::string output;
  char chunk[512];
  while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

TEST(PubkeyBuild, ABrokenKeyStopsTheBuild) {
  const std::string key = readFile(VAELT_TEST_MINISIGN_PUB_B64);
  ASSERT_FALSE(key.empty());
  const std::string keyFile = readFile(VAELT_TEST_MINISIGN_PUB);
  struct Case {
    std::string key;
    std::string message;  // "" for a key that passes
  };
  const Case cases[] = {
      {key, ""},
      // The key record cut short. (Cutting the base64 text instead may only drop
      // the file's final line feed: the comment's length follows the key id.)
      {vaelt::base64::encode(keyFile.substr(0, keyFile.find('\n') + 1 + 52)),
       "VAELT_UPDATE_PUBKEY does not decode to a minisign"},
      {vaelt::base64::encode("untrusted comment: x\nRUQ" + keyFile.substr(keyFile.find('\n') + 4)),
       "VAELT_UPDATE_PUBKEY holds a key with the algorithm \"ED\""},
  };
  const TempDir folder;
  const std::string build = (folder.path() / "build").string();
  for (const auto& c : cases) {
    const auto configured =
        run(quoted(VAELT_CMAKE) + " -S " + quoted(VAELT_SOURCE_DIR) + " -B " + quoted(build) +
            " -G " + quoted(VAELT_CMAKE_GENERATOR) +
            " -DVAELT_TESTS=OFF -DVAELT_DESKTOP=OFF -DVAELT_UPDATE_PUBKEY=" + quoted(c.key));
    ASSERT_EQ(configured.first, 0) << configured.second;
    // Building the library itself would first compile everything it needs;
    // the build graph shows it waits for the check, and the check alone runs.
    const auto graph = run(quoted(VAELT_MAKE_PROGRAM) + " -C " + quoted(build) +
                           " -t query cmake_object_order_depends_target_vaelt_config");
    EXPECT_NE(graph.second.find("|| tools/pubkey/vaelt_update_pubkey_check\n"), std::string::npos)
        << graph.second;
    const auto built = run(quoted(VAELT_CMAKE) + " --build " + quoted(build) +
                           " --target vaelt_update_pubkey_check -j 3");
    if (c.message.empty()) {
      EXPECT_EQ(built.first, 0) << built.second;
    } else {
      EXPECT_NE(built.first, 0) << built.second;
      EXPECT_NE(built.second.find(c.message), std::string::npos) << built.second;
    }
  }
}

}  // namespace
