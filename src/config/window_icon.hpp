// The pixels of the program's window icon, drawn by tools/icon when the
// program is built: 32 by 32, 4 bytes a pixel (red, green, blue, straight
// alpha), rows top to bottom.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vaelt::config {

inline constexpr std::uint32_t kWindowIconSize = 32;
inline constexpr std::size_t kWindowIconBytes = std::size_t{kWindowIconSize} * kWindowIconSize * 4;

extern const std::array<std::uint8_t, kWindowIconBytes> kWindowIconPixels;

}  // namespace vaelt::config
