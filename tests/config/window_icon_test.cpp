#include "config/window_icon.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/package_metadata.hpp"
#include "support/files.hpp"

namespace vaelt::config {
namespace {

constexpr std::array<std::uint8_t, 3> kDarkBlue = {33, 81, 162};
constexpr std::array<std::uint8_t, 3> kLightBlue = {3, 110, 183};

std::array<std::uint8_t, 4> pixel(const RgbaImage& image, std::uint32_t column, std::uint32_t row) {
  const auto at = (std::size_t{row} * image.width + column) * 4;
  return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

int distance(const std::array<std::uint8_t, 4>& p, const std::array<std::uint8_t, 3>& colour) {
  int sum = 0;
  for (std::size_t i = 0; i < 3; ++i) sum += std::abs(int{p[i]} - int{colour[i]});
  return sum;
}

using testing_support::readFile;

// Standard output of a shell command line made of fixed paths.
std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pclose(pipe), 0) << command;
  return out;
}

TEST(WindowIcon, IsTheShieldInItsTwoBluesOnATransparentMargin) {
  const RgbaImage icon = windowIcon();
  ASSERT_EQ(icon.width, 32u);
  ASSERT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.pixels.size(), std::size_t{icon.width} * icon.height * 4);

  int opaque = 0;
  int partial = 0;
  for (std::uint32_t row = 0; row < 32; ++row) {
    for (std::uint32_t column = 0; column < 32; ++column) {
      const auto p = pixel(icon, column, row);
      const bool margin = row < 2 || row > 29 || column < 3 || column > 28;
      if (margin) {
        EXPECT_EQ(p, (std::array<std::uint8_t, 4>{0, 0, 0, 0})) << column << "," << row;
        continue;
      }
      if (p[3] == 0) continue;
      // Edge pixels are smoothed, but never nearly invisible or nearly solid.
      if (p[3] == 255) {
        ++opaque;
      } else {
        ++partial;
        EXPECT_GE(p[3], 16) << column << "," << row;
        EXPECT_LE(p[3], 240) << column << "," << row;
      }
      EXPECT_LE(std::min(distance(p, kDarkBlue), distance(p, kLightBlue)), 24)
          << column << "," << row << " is neither blue";
    }
  }
  // The shield fills most of its box and every edge is smoothed: the
  // picture is 432 opaque, 152 partly transparent and 440 empty pixels.
  EXPECT_EQ(opaque, 432);
  EXPECT_EQ(partial, 152);
  EXPECT_EQ(32 * 32 - opaque - partial, 440);

  EXPECT_EQ(pixel(icon, 15, 9), (std::array<std::uint8_t, 4>{33, 81, 162, 255}));
  // The lower band, and the transparent chevron between the bands.
  EXPECT_EQ(pixel(icon, 15, 25), (std::array<std::uint8_t, 4>{3, 110, 183, 255}));
  EXPECT_EQ(pixel(icon, 8, 16)[3], 0);
  // The notch at the top centre, and the point reaching the bottom row.
  EXPECT_EQ(pixel(icon, 15, 3)[3], 0);
  EXPECT_GT(pixel(icon, 15, 29)[3], 0);
  EXPECT_GT(pixel(icon, 16, 29)[3], 0);
}

TEST(WindowIcon, TheCommittedIconFilesAreTheGeneratorsOutput) {
  const std::filesystem::path source = VAELT_SOURCE_DIR;
  const auto fresh = std::filesystem::path(VAELT_BINARY_DIR) / "window_icon_test_icons";
  std::filesystem::remove_all(fresh);
  const std::string command = std::string(VAELT_ICON_GENERATOR) + " '" +
                              (source / "tools/icon/window_icon.shape").string() + "' --icons '" +
                              fresh.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  for (const char* name : {"32x32.png", "128x128.png", "128x128@2x.png", "icon.icns", "icon.ico"}) {
    const auto committed = readFile(source / "icons" / name);
    EXPECT_FALSE(committed.empty()) << name;
    EXPECT_TRUE(committed == readFile(fresh / name))
        << "icons/" << name << " is out of date: build the target vaelt_icons";
  }
}

TEST(WindowIcon, TheCommittedPngShowsTheCompiledInPixels) {
  // ImageMagick decodes the PNG on its own, so this also checks the encoder.
  const auto png = std::filesystem::path(VAELT_SOURCE_DIR) / "icons/32x32.png";
  const std::string decoded = run("convert '" + png.string() + "' -depth 8 rgba:-");
  const RgbaImage icon = windowIcon();
  ASSERT_EQ(decoded.size(), icon.pixels.size());
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(),
                         reinterpret_cast<const std::uint8_t*>(decoded.data())));
}

}  // namespace
}  // namespace vaelt::config
