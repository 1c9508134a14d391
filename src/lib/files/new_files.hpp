// Files and folders made fresh for one use: the system's temporary folder, a
// folder under a name nobody holds yet, a file that must not exist before.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "lib/io/descriptor.hpp"
#include "lib/io/os_error.hpp"

namespace vaelt::files {

// TMPDIR when set and not empty, else /tmp; a relative one is taken from the
// current folder.
std::expected<std::filesystem::path, io::Error> systemTempFolder();

// Six characters from A-Z, a-z and 0-9, drawn from the system's random source.
std::expected<std::string, io::Error> randomNameSuffix();

// A folder made for one use, held while `lock` stays open.
struct HeldFolder {
  std::filesystem::path path;
  // The folder, open and locked (flock, exclusive) from before anything was
  // put into it; the lock ends with the descriptor, and with the process.
  io::Descriptor lock;
};

// Creates the folder "{prefix}{suffix}" directly inside `parent` with the
// permissions `mode` (S_ISVTX included, where given), drawing the suffix again
// while the name is taken (by a folder or anything else, which is left alone).
// The folder is the user's alone. Whoever removes folders that nobody holds
// takes their lock without waiting first, and this one is locked before it is
// used, so a folder taken between its making and its lock is made anew. Where
// the file system has no such locks, the folder is not held. Errors name the
// folder.
std::expected<HeldFolder, io::Error> createUniqueFolder(
    const std::filesystem::path& parent, std::string_view prefix,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix = randomNameSuffix,
    mode_t mode = 0700);

// Creates `path`, which must not exist yet, and writes all of `bytes` into
// it; a file that cannot be written whole is removed again. Errors name the
// path.
std::expected<void, io::Error> writeNewFile(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

}  // namespace vaelt::files
