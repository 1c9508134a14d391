/*
 * Implements the window's two navigation rules and hands addresses to the system's default
 * handler, which reports its outcome later through a callback.
 */
#include "shell/navigation.hpp"

#include "lib/io/error_line.hpp"

namespace vaelt::shell {

bool onNavigation(NavigationHandler& handler, const url::Url& target) {
  // The tenant is recorded for every navigation, before the scheme check, so it is recorded even
  // when the address is handed away.
  recordTenant(handler.tenantStore, handler.baseHost, target);
  if (isAllowedNavigationScheme(target.scheme())) return true;
  openInBrowser(handler.shell, target);
  return false;
}

desktop::NewWindowResponse onNewWindow(NewWindowHandler& handler, const url::Url& target,
                                       desktop::WindowFeatures features) {
  // A new window is denied for every scheme; the only difference between schemes is whether the
  // address is handed over.
  if (!isSilentNewWindowScheme(target.scheme())) openInBrowser(handler.shell, target);
  // The web view's objects are not kept past the answer, whatever it is.
  features.release();
  return desktop::NewWindowResponse::Deny;
}

void openInBrowser(const desktop::ShellHandle& shell, const url::Url& target) {
  const std::string address(target.href());
  if (target.scheme() == "file") {
    io::writeErrorLine("外部ブラウザで開けませんでした(" + address +
                       "): local files are never opened from the window");
    return;
  }
  // The callback captures a copy of the address so that it can name the address in the error line.
  shell.opener().openUrl(address, [address](std::expected<void, std::string> opened) {
    if (!opened) {
      io::writeErrorLine("外部ブラウザで開けませんでした(" + address + "): " + opened.error());
    }
  });
}

}  // namespace vaelt::shell
