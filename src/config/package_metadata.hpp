// What the program says of itself: its package metadata and the image the
// shell gives every window without an icon of its own.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "lib/semver/semver.hpp"

namespace vaelt::config {

struct PackageMetadata {
  std::string name;
  semver::Version version;  // the running version the update check compares
  // Texts that refer to compiled-in bytes.
  std::string_view authors;
  std::string_view description;
  std::string_view packageName;

  friend bool operator==(const PackageMetadata&, const PackageMetadata&) = default;
};

// 4 bytes a pixel (red, green, blue, straight alpha), rows top to bottom, no
// padding: width * height * 4 bytes, borrowed from storage that outlives the
// image.
struct RgbaImage {
  std::span<const std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;

  friend bool operator==(const RgbaImage& a, const RgbaImage& b) {
    return a.width == b.width && a.height == b.height && std::ranges::equal(a.pixels, b.pixels);
  }
};

// The compiled-in window icon, 32 by 32.
RgbaImage windowIcon();

}  // namespace vaelt::config
