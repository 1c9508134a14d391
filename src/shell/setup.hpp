// The setup hook: checks the configured entry address, restores the
// remembered tenant and builds the window "main" with its page script and
// the two window rules.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/app.hpp"
#include "desktop/shell_error.hpp"
#include "desktop/window_options.hpp"
#include "lib/url/url.hpp"
#include "shell/navigation.hpp"

namespace vaelt::shell {

inline constexpr std::string_view kMainWindowLabel = "main";
// The title when the configuration has no product name.
inline constexpr std::string_view kFallbackTitle = "Vaelt";

inline constexpr std::string_view kNoWindowMessage =
    "shell.conf.json に windows[0] が定義されていません";
inline constexpr std::string_view kNotExternalMessage =
    "windows[0].url には外部 URL を指定してください(現在: ";
inline constexpr std::string_view kNoHostMessage = "入口 URL にホストが含まれていません";

// The window "main": 1440 by 900 inner, at least 800 by 600, the given title,
// the page script for the main frame only, and the two rules as its hooks.
desktop::WindowOptions mainWindowOptions(url::Url startUrl, std::string title,
                                         std::string pageScript, NavigationHandler navigation,
                                         NewWindowHandler newWindow);

// Runs once, on the main thread, when the shell's event loop is ready. An
// unusable configuration ends the process with its start-up message and
// status 101; a failed facility registration or window build is returned.
std::expected<void, desktop::ShellError> runSetup(desktop::App& app);

}  // namespace vaelt::shell
