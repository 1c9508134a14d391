// What the shell's window builder is given.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "desktop/facility.hpp"
#include "desktop/window_hooks.hpp"
#include "lib/url/url.hpp"

namespace vaelt::desktop {

// A size in logical pixels (before the display's scale factor).
struct LogicalSize {
  double width = 0;
  double height = 0;
};

struct WindowOptions {
  // The label of the window and of its web view.
  std::string label;
  // The address the web view starts loading.
  url::Url url;
  std::string title{};
  // The inner (client) area at first.
  LogicalSize innerSize{800, 600};
  // The smallest inner area the user can resize the window to.
  std::optional<LogicalSize> minInnerSize{};
  // The window's own scripts; the shell adds its own and its facilities' beside them.
  std::vector<PageScript> pageScripts{};
  // Empty hooks allow every navigation and deny every new window.
  NavigationHook onNavigation{};
  NewWindowHook onNewWindow{};
};

}  // namespace vaelt::desktop
