// The table generated from the fixture frontend folder that the build
// writes (see CMakeLists.txt), and that folder's files as read from disk.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "config/assets/asset_table.hpp"

namespace vaelt::config {

AssetTable fixtureAssetTable();

namespace testing_fixture {

inline const std::filesystem::path kFolder = VAELT_ASSET_FIXTURE_DIR;

// Key -> contents of every file of the folder.
inline std::map<std::string, std::vector<std::uint8_t>> files() {
  std::map<std::string, std::vector<std::uint8_t>> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kFolder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    out["/" + entry.path().lexically_relative(kFolder).generic_string()] = {
        std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return out;
}

inline std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

}  // namespace testing_fixture
}  // namespace vaelt::config
