/*
 * Sorts a configured window address into one of the three WindowUrl kinds, writes a WindowUrl's
 * debug text, and gives each window effect its name in the configuration. classify decides the
 * kind only by whether the text parses as a URL and what its scheme is.
 */
#include "config/window_entry.hpp"

#include <array>

#include "lib/text/quote.hpp"

namespace vaelt::config {

WindowUrl WindowUrl::classify(std::string_view text) {
  auto parsed = url::Url::parse(text);
  // Any text that does not parse as an absolute URL becomes an asset path unchanged, for example
  // "index.html" or "pages/about.html".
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
  // The path's native text is wrapped in double quotes with one-line escapes, giving, for example,
  // App("index.html").
  return "App(" + text::quoted(std::get<App>(kind).path.native(), '"', text::Escapes::OneLine) +
         ")";
}

std::string_view effectName(WindowEffect effect) {
  // The name at index i belongs to the enumerator with value i, so this list must follow
  // WindowEffect's declaration order. For example, FullScreenUi has value 14 and maps to
  // "fullScreenUI"; the 27 names match the 27 enumerators.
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
  // at() throws std::out_of_range for any value outside the declared enumerators rather than
  // reading past the array.
  return kNames.at(static_cast<std::size_t>(effect));
}

}  // namespace vaelt::config
