// Turns the frontend folder into the C++ source of the compiled-in asset
// table: every file brotli-compressed under its path key, placed by a
// perfect-hash layout. The same folder always gives the same source.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/perfect_hash_builder.hpp"

namespace vaelt::assetgen {

struct FrontendFile {
  std::string key;  // "/" followed by the path below the folder, "/" between components
  std::vector<std::uint8_t> contents;
};

// Every regular file below `folder`, at any depth, in byte order of the keys.
std::expected<std::vector<FrontendFile>, std::string> readFrontend(
    const std::filesystem::path& folder);

// One complete brotli stream (RFC 7932).
std::expected<std::vector<std::uint8_t>, std::string> compressBrotli(
    std::span<const std::uint8_t> contents);

// The source file that defines vaelt::config::<function>(), returning the
// table of `files`.
std::expected<std::string, std::string> assetTableSource(
    std::span<const FrontendFile> files, std::string_view function = "compiledAssetTable",
    int maxTries = config::kDefaultHashKeyTries);

}  // namespace vaelt::assetgen
