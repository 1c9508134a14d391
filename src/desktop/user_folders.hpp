// The per-user folders of the XDG base-directory rules.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vaelt::desktop {

// Reads an environment variable; absent when unset.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view)>;

EnvironmentReader processEnvironment();

// The text of a folder that cannot be resolved.
inline constexpr std::string_view kUnknownPath = "unknown path";

// $XDG_CONFIG_HOME, else $HOME/.config (an XDG variable that is empty or not
// absolute is ignored, as the rules say). When neither gives an absolute
// folder: the error "unknown path".
std::expected<std::filesystem::path, std::string> userConfigHome(const EnvironmentReader& env);

// $XDG_DATA_HOME, else $HOME/.local/share.
std::expected<std::filesystem::path, std::string> userDataHome(const EnvironmentReader& env);

// $XDG_CACHE_HOME, else $HOME/.cache.
std::expected<std::filesystem::path, std::string> userCacheHome(const EnvironmentReader& env);

}  // namespace vaelt::desktop
