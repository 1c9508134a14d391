// Unpacking a zip archive held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>

#include "lib/zip/archive_error.hpp"

namespace vaelt::zip {

// Unpacks every entry of the archive `bytes` into `folder`, in the archive's
// order; directory entries (names ending in "/") become folders, missing
// parent folders are made. Nothing is written outside `folder`: an entry
// whose name is absolute, holds a ".." segment or a backslash, or that is a
// symbolic link makes the archive invalid, and no link on the way is
// followed. On failure, what was unpacked so far stays.
std::expected<void, ArchiveError> extractZip(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& folder);

}  // namespace vaelt::zip
