/*
 * Assembles the updater for one run of the update task. `bundleType` reads a marker that the
 * packaging step writes into the built image. `makeUpdater` copies the parts into an `Updater`,
 * then checks in turn that there are endpoints, that the executable's path can be read and that it
 * has a parent folder, and stops at the first failure. `buildUpdater` fills those parts from the
 * shell's package metadata and the process.
 */
#include "update/updater.hpp"

#include <array>
#include <cstring>
#include <system_error>
#include <utility>

#include "config/app_context.hpp"
#include "config/bundle_marker.hpp"
#include "desktop/process.hpp"

namespace vaelt::update {
namespace {

using config::kBundleMarkerLength;
using config::kBundleMarkerPrefix;

// The marker as the link leaves it; the packaging step overwrites the last
// three characters in the built file. Volatile, so every read goes to the
// image and none is replaced by this initial text at compile time.
[[gnu::used]] const volatile char kBundleTypeMarker[kBundleMarkerLength + 1] =
    "VAELT-BUNDLE-TYPE-MARKER___";
static_assert(std::string_view("VAELT-BUNDLE-TYPE-MARKER___").starts_with(kBundleMarkerPrefix));

// Maps each suffix the packaging step can write to its bundle word; for example "RPM" gives "rpm".
constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kBundleWords{{
    {"DEB", "deb"},
    {"RPM", "rpm"},
    {"APP", "appimage"},
    {"MSI", "msi"},
    {"NSS", "nsis"},
}};

}  // namespace

std::optional<std::string_view> bundleType() {
  // Copied element by element because the source is volatile; the array holds one more byte than
  // the marker and starts zeroed, so `strnlen` stops inside it.
  std::array<char, kBundleMarkerLength + 1> copy{};
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = kBundleTypeMarker[i];
  const std::string_view marker(copy.data(), ::strnlen(copy.data(), copy.size()));
  // A marker cut short by an early zero byte, or with another prefix, yields no bundle type.
  if (marker.size() != kBundleMarkerLength || !marker.starts_with(kBundleMarkerPrefix)) {
    return std::nullopt;
  }
  const std::string_view written = marker.substr(kBundleMarkerPrefix.size());
  for (const auto& [suffix, type] : kBundleWords) {
    if (written == suffix) return type;
  }
  return std::nullopt;
}

std::string_view bundleWord(std::optional<std::string_view> type) {
  return type.value_or("unknown");
}

std::string userAgent(std::string_view currentVersion) {
  return std::string(kProductToken) + "/" + std::string(currentVersion);
}

std::expected<std::filesystem::path, io::Error> runningExecutablePath() {
  std::error_code error;
  // A failure is returned as the OS error code.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return io::osFailure(error.value());
  return path;
}

std::optional<std::filesystem::path> parentFolder(const std::filesystem::path& path) {
  // A root such as "/" has no relative path, so it gives none; "/opt/vaelt/app" gives
  // "/opt/vaelt".
  if (path.empty() || !path.has_relative_path()) return std::nullopt;
  return path.parent_path();
}

std::expected<Updater, UpdaterError> makeUpdater(UpdaterParts parts) {
  Updater updater;
  updater.installerArgs = parts.settings.windows.installerArgs;
  updater.appName = std::move(parts.appName);
  updater.currentVersion = std::move(parts.currentVersion);
  updater.relaunchAfterInstall = true;
  updater.processArgs = std::move(parts.processArgs);
  // With downgrades allowed, any differing version is offered, so 0.2.1 is offered while 0.2.3
  // runs; otherwise the rule stays empty.
  if (parts.settings.allowDowngrades) {
    updater.versionRule = [](const semver::Version& current, const semver::Version& announced) {
      return announced != current;
    };
  }
  updater.onBeforeExit = std::move(parts.onBeforeExit);
  updater.settings = std::move(parts.settings);

  // Reads `updater.settings` because `parts.settings` has already been moved out.
  updater.request = requestSettings(updater.settings, updater.currentVersion);
  updater.endpoints = updater.settings.endpoints;
  // Checked before the executable's path is requested, so a missing endpoint list is reported
  // first.
  if (updater.endpoints.empty()) return std::unexpected(error::NoEndpoints{});
  if (const auto type = bundleType()) updater.bundleType = std::string(*type);
  // Without a callback, the path is read from /proc/self/exe.
  auto executable = parts.executablePath ? parts.executablePath() : runningExecutablePath();
  if (!executable) return std::unexpected(error::IoFailure{std::move(executable.error())});
  auto folder = parentFolder(*executable);
  if (!folder) return std::unexpected(error::NoExtractFolder{});
  updater.extractPath = std::move(*folder);
  return updater;
}

std::expected<Updater, UpdaterError> buildUpdater(const desktop::ShellHandle& shell,
                                                  const config::UpdaterSettings& settings) {
  const config::PackageMetadata& metadata = shell.context().packageMetadata;
  return makeUpdater(UpdaterParts{
      .settings = settings,
      .appName = metadata.name,
      .currentVersion = metadata.version,
      .processArgs = desktop::processArguments(),
      .onBeforeExit = [shell] { shell.cleanUpBeforeExit(); },
      .executablePath = &runningExecutablePath,
  });
}

}  // namespace vaelt::update
