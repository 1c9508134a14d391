/*
 * Tests the asset generator both as the separate program the build runs and through its
 * assetTableSource function. The fixture's generate helper starts the program through the shell
 * with a folder and an output path, and keeps its exit code and standard error in a temporary
 * folder. The tests check three things. The fixture table finds every file of the fixture folder
 * under its key. The output does not depend on the order in which the file system lists files.
 * Failures report exact messages and leave no output file.
 */
#include "tools/assets/asset_generator.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ranges>
#include <string>

#include "fixture_table.hpp"
#include "support/files.hpp"

namespace vaelt::assetgen {
namespace {

namespace fs = std::filesystem;

using testing_support::readFile;

class AssetGenerator : public testing::Test {
 protected:
  // The exit code of the generator, or -1 when it did not exit normally, together with everything
  // it wrote to standard error.
  struct Run {
    int status;
    std::string errors;
  };

  // Runs the generator as the build does.
  Run generate(const fs::path& folder, const fs::path& output) const {
    const fs::path errors = dir_ / "stderr";
    // Each argument is wrapped in single quotes so that spaces in paths survive the shell, and
    // standard error is redirected to a file that is read back afterwards.
    const std::string command = std::string("'") + VAELT_ASSET_GENERATOR + "' '" + folder.string() +
                                "' '" + output.string() + "' 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, so the exit code is taken out with WEXITSTATUS only when
    // WIFEXITED holds; a run ended by a signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(errors)};
  }

  testing_support::TempDir temp_;
  // This member is initialised from temp_, so temp_ must stay declared first, because members are
  // built in declaration order.
  const fs::path& dir_ = temp_.path();
};

TEST_F(AssetGenerator, EveryFileOfTheFolderIsFoundUnderItsKey) {
  const config::AssetTable table = config::fixtureAssetTable();
  const auto files = config::testing_fixture::files();
  ASSERT_EQ(files.size(), 69U);
  ASSERT_TRUE(files.contains("/odd \"name\" ?\?= %41.txt"));

  auto entries = table.iterate();
  ASSERT_EQ(entries.size(), files.size());
  // The std::map of files iterates in key order, so sorting the table's entries by key lets the
  // two key lists be compared element by element.
  std::ranges::sort(entries, {}, &config::AssetEntry::key);
  EXPECT_TRUE(std::ranges::equal(entries | std::views::transform(&config::AssetEntry::key),
                                 files | std::views::keys));
  for (const auto& [key, contents] : files) {
    EXPECT_EQ(table.get(key), contents) << key;
    // A key with one extra byte must miss, so a lookup has to match the whole key and not just a
    // prefix.
    EXPECT_FALSE(table.get(key + "x").has_value()) << key;
  }
}

TEST_F(AssetGenerator, TheSameFolderGivesTheSameSource) {
  // A copy whose files are made in the opposite order lists differently on
  // most file systems; the source must not follow the listing.
  const fs::path copy = dir_ / "copy";
  const auto files = config::testing_fixture::files();
  for (const auto& [key, contents] : std::views::reverse(files)) {
    const fs::path path = copy / fs::path(key).relative_path();
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(contents.data()),
               static_cast<std::streamsize>(contents.size()));
  }

  // The fixture folder is generated twice and the reversed copy once, and all three outputs must
  // match byte for byte.
  ASSERT_EQ(generate(config::testing_fixture::kFolder, dir_ / "first.cpp").status, 0);
  ASSERT_EQ(generate(config::testing_fixture::kFolder, dir_ / "second.cpp").status, 0);
  ASSERT_EQ(generate(copy, dir_ / "copy.cpp").status, 0);
  const std::string first = readFile(dir_ / "first.cpp");
  EXPECT_NE(first.find("AssetTable compiledAssetTable()"), std::string::npos);
  EXPECT_EQ(readFile(dir_ / "second.cpp"), first);
  EXPECT_EQ(readFile(dir_ / "copy.cpp"), first);
}

TEST_F(AssetGenerator, FailsTheBuildLoudly) {
  const fs::path output = dir_ / "table.cpp";
  const Run missing = generate(dir_ / "no-such-folder", output);
  EXPECT_NE(missing.status, 0);
  EXPECT_EQ(missing.errors, "vaelt-asset-gen: the frontend folder " +
                                (dir_ / "no-such-folder").string() +
                                " is missing or not a folder\n");
  // A failed run must not leave an output file behind.
  EXPECT_FALSE(fs::exists(output));

  const std::vector<FrontendFile> files = {{"/index.html", {'x'}}, {"/app.js", {'y'}}};
  // With zero tries allowed, no hash key is searched, so no source is produced and the error names
  // the key count and the tries.
  const auto noKey = assetTableSource(files, "compiledAssetTable", 0);
  ASSERT_FALSE(noKey.has_value());
  EXPECT_EQ(noKey.error(),
            "no hash key places each of the 2 keys on an entry of its own after 0 tries");

  // The name is refused because it is not a valid function name: it contains a hyphen.
  const auto badName = assetTableSource(files, "compiled-table");
  ASSERT_FALSE(badName.has_value());
  EXPECT_EQ(badName.error(), "not a function name: compiled-table");
}

}  // namespace
}  // namespace vaelt::assetgen
