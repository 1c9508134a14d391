// Reading a small file that may be anything: a file a user or another program
// put in place of the expected one.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

#include "lib/io/os_error.hpp"

namespace vaelt::io {

// The bytes of the regular file at `path` (a symbolic link is followed), at
// most `limit` of them. Opening never waits: a FIFO, a device or a folder is
// refused ("not a regular file") rather than opened for reading, and a file
// larger than `limit` fails with EFBIG without being read. Other failures are
// the system's error.
std::expected<std::string, Error> readSmallFile(const std::filesystem::path& path,
                                                std::size_t limit);

}  // namespace vaelt::io
