/*
 * Resolves the per-user XDG folders through an injected environment reader, so tests can pass
 * their own variables. Each folder takes its variable when that is absolute, else a fixed path
 * under an absolute HOME, else the error "unknown path".
 */
#include "desktop/user_folders.hpp"

#include <cstdlib>

namespace vaelt::desktop {
namespace {

// Only a set, non-empty value that starts with "/" counts; an empty or relative value gives
// nothing, so the caller falls back.
std::optional<std::filesystem::path> absoluteFolder(const std::optional<std::string>& value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::expected<std::filesystem::path, std::string> xdgFolder(const EnvironmentReader& env,
                                                            std::string_view variable,
                                                            std::string_view underHome) {
  if (auto folder = absoluteFolder(env(variable))) return *folder;
  // For example, with XDG_CONFIG_HOME unset and HOME=/home/u this gives /home/u/.config; a
  // relative HOME also ends in the error.
  if (auto home = absoluteFolder(env("HOME"))) return *home / underHome;
  return std::unexpected(std::string(kUnknownPath));
}

}  // namespace

EnvironmentReader processEnvironment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a NUL-terminated name, so the view is copied first; the value is copied out
    // into a std::string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
}

std::expected<std::filesystem::path, std::string> userConfigHome(const EnvironmentReader& env) {
  return xdgFolder(env, "XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> userDataHome(const EnvironmentReader& env) {
  return xdgFolder(env, "XDG_DATA_HOME", ".local/share");
}

std::expected<std::filesystem::path, std::string> userCacheHome(const EnvironmentReader& env) {
  return xdgFolder(env, "XDG_CACHE_HOME", ".cache");
}

}  // namespace vaelt::desktop
