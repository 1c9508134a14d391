/*
 * Tests the update public-key check. checkUpdatePubkey gets base64 texts built from the build's
 * test key files, and each result is compared with an exact expected message, or with the empty
 * string for a pass. Then the checker tool is run on files through a shell pipe, and its exit
 * status and standard error are checked. withAlgorithm changes only a key record's algorithm, so
 * the check sees an otherwise valid record.
 */
#include "tools/pubkey/pubkey_check.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lib/base64/base64.hpp"
#include "support/files.hpp"
#include "support/keys/minisign_tool.hpp"

namespace vaelt::pubkeycheck {
namespace {

using testing_support::readFile;
using testing_support::TempDir;

// The public-key file with its key record's algorithm bytes replaced.
std::string withAlgorithm(const std::string& keyFile, std::string_view algorithm) {
  // The key record is the second line, starting just after the untrusted comment's line feed.
  const std::size_t start = keyFile.find('\n') + 1;
  const std::size_t end = keyFile.find('\n', start);
  // The first two decoded bytes name the algorithm; the key id and key bytes after them stay as
  // the tool wrote them.
  const auto record = base64::decode(keyFile.substr(start, end - start));
  std::string bytes(record->begin(), record->end());
  bytes.replace(0, 2, algorithm);
  return keyFile.substr(0, start) + base64::encode(bytes) + keyFile.substr(end);
}

TEST(PubkeyCheck, AcceptsOnlyTheBase64OfAnEdPublicKeyFile) {
  const std::string keyFile = readFile(VAELT_TEST_MINISIGN_PUB);
  const std::string key = readFile(VAELT_TEST_MINISIGN_PUB_B64);
  std::string shipped = readFile(VAELT_SOURCE_DIR "/keys/update.pub.b64");
  while (!shipped.empty() && (shipped.back() == '\n' || shipped.back() == ' ')) shipped.pop_back();
  ASSERT_FALSE(keyFile.empty() || key.empty() || shipped.empty());

  struct Case {
    const char* what;
    std::string text;
    std::string result;  // "" for a pass
  };
  // Each expected offset follows from its input: the appended line feed is symbol 10 at offset
  // key.size(), and in the raw key file the first non-base64 byte is the space after "untrusted",
  // symbol 32 at offset 9. The key record alone is 56 base64 characters, which decode to 42 bytes
  // that are not UTF-8.
  const Case cases[] = {
      {"the test key", key, ""},
      {"the key in the repository", shipped, ""},
      {"the key as CR LF lines",
       base64::encode(keyFile.substr(0, keyFile.find('\n')) + "\r\n" +
                      keyFile.substr(keyFile.find('\n') + 1)),
       ""},
      {"a line feed after the base64", key + "\n",
       "VAELT_UPDATE_PUBKEY is not strict base64 (Invalid symbol 10, offset " +
           std::to_string(key.size()) + ".)"},
      {"the key file itself", keyFile,
       "VAELT_UPDATE_PUBKEY is not strict base64 (Invalid symbol 32, offset 9.)"},
      {"the key record alone", keyFile.substr(keyFile.find('\n') + 1, 56),
       "VAELT_UPDATE_PUBKEY does not decode to UTF-8 text"},
      {"nothing", "",
       "VAELT_UPDATE_PUBKEY does not decode to a minisign public-key file (Invalid encoding in "
       "minisign data)"},
      {"the secret key file", base64::encode(readFile(VAELT_TEST_MINISIGN_KEY)),
       "VAELT_UPDATE_PUBKEY does not decode to a minisign public-key file (Invalid encoding in "
       "minisign data)"},
      {"algorithm ED", base64::encode(withAlgorithm(keyFile, "ED")),
       "VAELT_UPDATE_PUBKEY holds a key with the algorithm \"ED\"; the key must have the "
       "algorithm \"Ed\""},
      {"algorithm Ex", base64::encode(withAlgorithm(keyFile, "Ex")),
       "VAELT_UPDATE_PUBKEY does not decode to a minisign public-key file (This signature "
       "algorithm is not supported by this implementation)"},
  };
  for (const auto& c : cases) {
    // A pass compares as the empty string, so a case that passes when it should fail shows the
    // message it missed.
    const auto checked = checkUpdatePubkey(c.text);
    EXPECT_EQ(checked ? std::string() : checked.error(), c.result) << c.what;
  }
}

// The tool's status and what it wrote to standard error.
std::pair<int, std::string> runTool(const std::filesystem::path& keyFile) {
  // 2>&1 sends the tool's standard error into the pipe.
  const std::string command = "'" VAELT_PUBKEY_CHECK "' '" + keyFile.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char chunk[256];
  while (pipe != nullptr && std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  // The status is -1 when popen failed or the tool did not exit normally.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(PubkeyCheck, TheToolFailsWithAMessageOnABrokenKey) {
  const TempDir folder;
  std::ofstream(folder.path() / "good") << readFile(VAELT_TEST_MINISIGN_PUB_B64);
  // The good key plus a line feed, refused like the matching case above.
  std::ofstream(folder.path() / "broken") << readFile(VAELT_TEST_MINISIGN_PUB_B64) << "\n";

  EXPECT_EQ(runTool(folder.path() / "good"), std::make_pair(0, std::string()));
  const auto [status, output] = runTool(folder.path() / "broken");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(output.starts_with(
      "vaelt-pubkey-check: VAELT_UPDATE_PUBKEY is not strict base64 (Invalid symbol 10"))
      << output;
  EXPECT_NE(output.find("-DVAELT_UPDATE_PUBKEY=$(base64 -w0 minisign.pub)"), std::string::npos)
      << output;
  // A file that does not exist also gives status 1.
  EXPECT_EQ(runTool(folder.path() / "missing").first, 1);
}

}  // namespace
}  // namespace vaelt::pubkeycheck
