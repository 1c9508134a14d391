// Unpacking a zip archive held in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>

namespace vaelt::zip {

// What the zip reader reports.
struct ArchiveError {
  enum class Kind { Io, Invalid, Unsupported, FileNotFound, InvalidPassword };
  Kind kind = Kind::Invalid;
  std::string reason;  // Invalid and Unsupported only
  // Io only: the errno value of the call that failed, for logs and tests; 0
  // when the reader itself reported the failure.
  int osError = 0;

  // "i/o error", "invalid Zip archive: {reason}", "unsupported Zip archive:
  // {reason}", "specified file not found in archive" or "provided password is
  // incorrect".
  std::string text() const;

  friend bool operator==(const ArchiveError&, const ArchiveError&) = default;
};

// Unpacks every entry of the archive `bytes` into `folder`, in the archive's
// order; directory entries (names ending in "/") become folders, missing
// parent folders are made. Nothing is written outside `folder`: an entry
// whose name is absolute, holds a ".." segment or a backslash, or that is a
// symbolic link makes the archive invalid, and no link on the way is
// followed. On failure, what was unpacked so far stays.
std::expected<void, ArchiveError> extractZip(std::span<const std::uint8_t> bytes,
                                             const std::filesystem::path& folder);

}  // namespace vaelt::zip
