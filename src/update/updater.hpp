// The updater of one run of the update task: everything the check, the
// download and the installer hand-over need, built anew at every start from
// the updater facility's settings, the package metadata, the process and
// words fixed when the program is built.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater_settings.hpp"
#include "desktop/shell_handle.hpp"
#include "lib/io/os_error.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "update/request.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// The target word of the update server's platform keys: this build asks for
// the same packages as the Windows one.
inline constexpr std::string_view kTargetWord = "windows";

// Sent as "<token>/<running version>" on every update request.
inline constexpr std::string_view kProductToken = "VaeltDesktop";

// The architecture word of the processor the program was built for.
#if defined(__x86_64__)
inline constexpr std::string_view kArchitectureWord = "x86_64";
#elif defined(__i386__)
inline constexpr std::string_view kArchitectureWord = "x86";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitectureWord = "aarch64";
#elif defined(__arm__)
inline constexpr std::string_view kArchitectureWord = "arm";
#else
#error "the update server knows packages for x86, x86_64, arm and aarch64 only"
#endif

// The kind of installer that delivered the program, as the packaging step
// wrote it into the image: "deb", "rpm", "appimage", "msi" or "nsis"; none
// for any other text.
std::optional<std::string_view> bundleType();

// The bundle type, or "unknown" when there is none.
std::string_view bundleWord(std::optional<std::string_view> type);

// "VaeltDesktop/0.2.3" for the running version "0.2.3".
std::string userAgent(std::string_view currentVersion);

// Whether `announced` is offered while `current` runs.
using VersionRule =
    std::function<bool(const semver::Version& current, const semver::Version& announced)>;

struct Updater {
  config::UpdaterSettings settings;
  std::vector<url::Url> endpoints;  // tried in list order
  semver::Version currentVersion;
  std::string target{kTargetWord};
  std::string arch{kArchitectureWord};
  std::optional<std::string> bundleType;
  std::filesystem::path extractPath;     // the folder of the running executable
  std::vector<std::string> processArgs;  // program path first
  std::string appName;
  std::vector<std::string> installerArgs;
  bool relaunchAfterInstall = true;
  std::function<void()> onBeforeExit;
  VersionRule versionRule;  // empty: only a strictly greater version is offered
  // How the check and the download ask: of `settings` and `currentVersion`
  // (requestSettings).
  RequestSettings request;
};

// What an updater is made of besides the words fixed at build time.
struct UpdaterParts {
  config::UpdaterSettings settings;
  std::string appName;
  semver::Version currentVersion;
  std::vector<std::string> processArgs;
  std::function<void()> onBeforeExit;
  // Asked only once the endpoints are known to be there.
  std::function<std::expected<std::filesystem::path, io::Error>()> executablePath;
};

// The running executable's path (/proc/self/exe).
std::expected<std::filesystem::path, io::Error> runningExecutablePath();

// The folder that holds `path`; none for a root or an empty path.
std::optional<std::filesystem::path> parentFolder(const std::filesystem::path& path);

// Fails with NoEndpoints, IoFailure (the executable's path) or
// NoExtractFolder, in that order.
std::expected<Updater, UpdaterError> makeUpdater(UpdaterParts parts);

// The updater of this run, from the registered facility's `settings`: the
// package metadata's name and version, the process's arguments, the shell's
// clean-up before exit as the pre-exit hook.
std::expected<Updater, UpdaterError> buildUpdater(const desktop::ShellHandle& shell,
                                                  const config::UpdaterSettings& settings);

}  // namespace vaelt::update
