// Whole files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

#include "lib/io/os_error.hpp"

namespace vaelt::io {

// The file's bytes, or the system's error when it cannot be opened or read.
std::expected<std::string, Error> readFile(const std::filesystem::path& path);

}  // namespace vaelt::io
