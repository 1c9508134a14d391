// What stays in the window "main" and what goes to the system's default
// handler. The answers depend on the address's scheme alone; both rules run
// on the main thread, called by the shell.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "desktop/shell_handle.hpp"
#include "desktop/window_hooks.hpp"
#include "lib/url/url.hpp"
#include "shell/tenant_store.hpp"

namespace vaelt::shell {

// Schemes a top-level navigation may keep in the window; any other address is
// handed to the default handler and the navigation is cancelled.
inline constexpr std::array<std::string_view, 6> allowedNavigationSchemes = {
    "javascript", "https", "about", "http", "blob", "data"};

// Schemes whose new-window requests are refused without a hand-off.
inline constexpr std::array<std::string_view, 4> silentNewWindowSchemes = {"about", "javascript",
                                                                           "blob", "data"};

constexpr bool isAllowedNavigationScheme(std::string_view scheme) {
  return std::ranges::find(allowedNavigationSchemes, scheme) != allowedNavigationSchemes.end();
}

constexpr bool isSilentNewWindowScheme(std::string_view scheme) {
  return std::ranges::find(silentNewWindowSchemes, scheme) != silentNewWindowSchemes.end();
}

struct NavigationHandler {
  desktop::ShellHandle shell;
  std::string baseHost;
  TenantStore tenantStore;
};

struct NewWindowHandler {
  desktop::ShellHandle shell;
};

// Follows the tenant, then allows the navigation when its scheme may stay in
// the window; otherwise hands the address over and cancels.
bool onNavigation(NavigationHandler& handler, const url::Url& target);

// Never lets a window open; hands the address over unless its scheme is
// silent. The features are taken by value and released on return.
desktop::NewWindowResponse onNewWindow(NewWindowHandler& handler, const url::Url& target,
                                       desktop::WindowFeatures features);

// Hands the address, whole, to the system's default handler. A failure is one
// line on standard error. An address of the "file" scheme is never handed
// over: a page must not open or run local files through the window.
void openInBrowser(const desktop::ShellHandle& shell, const url::Url& target);

}  // namespace vaelt::shell
