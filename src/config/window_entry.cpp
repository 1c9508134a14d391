#include "config/window_entry.hpp"

#include <array>

namespace vaelt::config {
namespace {

// A text between quotation marks, escaped so that it stays one line and
// reads back unambiguously.
std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789abcdef";
          const auto byte = static_cast<unsigned char>(c);
          out += "\\u{";
          if (byte >= 0x10) out += kHex[byte >> 4];
          out += kHex[byte & 0xF];
          out += "}";
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

}  // namespace

WindowUrl WindowUrl::classify(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) return WindowUrl{App{std::filesystem::path(std::string(text))}};
  const auto scheme = parsed->scheme();
  if (scheme == "http" || scheme == "https") return WindowUrl{External{std::move(*parsed)}};
  return WindowUrl{CustomProtocol{std::move(*parsed)}};
}

std::string WindowUrl::debugForm() const {
  if (const auto* external = std::get_if<External>(&kind)) {
    return "External(" + external->url.debugForm() + ")";
  }
  if (const auto* custom = std::get_if<CustomProtocol>(&kind)) {
    return "CustomProtocol(" + custom->url.debugForm() + ")";
  }
  return "App(" + quotedText(std::get<App>(kind).path.native()) + ")";
}

std::string_view effectName(WindowEffect effect) {
  static constexpr std::array<std::string_view, 27> kNames = {"appearanceBased",
                                                              "light",
                                                              "dark",
                                                              "mediumLight",
                                                              "ultraDark",
                                                              "titlebar",
                                                              "selection",
                                                              "menu",
                                                              "popover",
                                                              "sidebar",
                                                              "headerView",
                                                              "sheet",
                                                              "windowBackground",
                                                              "hudWindow",
                                                              "fullScreenUI",
                                                              "tooltip",
                                                              "contentBackground",
                                                              "underWindowBackground",
                                                              "underPageBackground",
                                                              "mica",
                                                              "micaDark",
                                                              "micaLight",
                                                              "tabbed",
                                                              "tabbedDark",
                                                              "tabbedLight",
                                                              "blur",
                                                              "acrylic"};
  return kNames.at(static_cast<std::size_t>(effect));
}

}  // namespace vaelt::config
