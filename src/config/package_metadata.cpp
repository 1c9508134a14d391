/*
 * Wraps the compiled-in icon bytes in an RgbaImage whose width and height are both
 * kWindowIconSize.
 */
#include "config/package_metadata.hpp"

#include "config/window_icon.hpp"

namespace vaelt::config {

RgbaImage windowIcon() {
  return RgbaImage{
      .pixels = kWindowIconPixels, .width = kWindowIconSize, .height = kWindowIconSize};
}

}  // namespace vaelt::config
