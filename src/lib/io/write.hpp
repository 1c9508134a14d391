// Writing a whole buffer to a file descriptor.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "lib/io/os_error.hpp"

namespace vaelt::io {

// Writes every byte of `bytes` to `fd`, going on after short writes and
// interrupted calls. On failure some leading part may have been written.
std::expected<void, Error> writeAll(int fd, std::span<const std::uint8_t> bytes);

}  // namespace vaelt::io
