// The package as the installer hand-over sees it: its kind, the fresh folder
// it goes into, and the installer it gives.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/io/os_error.hpp"
#include "update/update_offer.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

enum class PackageKind { Zip, Nsis, Msi };

// The kind the leading bytes announce; nothing else is looked at. Nothing
// when they announce none of the three.
std::optional<PackageKind> packageKind(std::span<const std::uint8_t> bytes);

enum class InstallerKind { Nsis, Msi };

struct InstallerFile {
  InstallerKind kind = InstallerKind::Nsis;
  std::filesystem::path path;
  // A file the hand-over wrote itself, deleted when the start fails; one
  // unpacked from an archive is not.
  bool temporary = false;
};

// TMPDIR when set and not empty, else /tmp; a relative one is taken from the
// current folder.
std::expected<std::filesystem::path, io::Error> systemTempFolder();

// Six characters from A-Z, a-z and 0-9, drawn from the system's random source.
std::expected<std::string, io::Error> randomNameSuffix();

// Creates the folder "{appName}-{version}-updater-{suffix}" directly inside
// `parent`, drawing the suffix again while the name is taken. The folder is
// the user's alone.
std::expected<std::filesystem::path, io::Error> createPackageFolder(
    const std::filesystem::path& parent, std::string_view appName, std::string_view version,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix = randomNameSuffix);

// Creates `path`, which must not exist yet, and writes all of `bytes` into
// it; a file that cannot be written whole is removed again. Errors name the
// path.
std::expected<void, io::Error> writeNewFile(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes);

// The installer kind an entry name's extension gives: exactly "exe" or
// "msi", the text after the last dot, where a name whose only dot is its
// first character has none.
std::optional<InstallerKind> installerKindOfName(std::string_view name);

// The first direct entry of `folder`, in the order the file system lists
// them, that installerKindOfName takes; nothing when there is none.
std::expected<std::optional<InstallerFile>, io::Error> findInstaller(
    const std::filesystem::path& folder);

// Puts the installer into a fresh package folder in the system's temporary
// folder: the package itself for an NSIS installer or MSI package, the
// installer unpacked with the rest of a zip archive otherwise. When the
// unpack or the write fails, the package folder is removed with everything
// written into it; an archive without an installer keeps its folder.
std::expected<InstallerFile, UpdaterError> prepareInstaller(PackageKind kind,
                                                            const UpdateOffer& offer,
                                                            std::span<const std::uint8_t> bytes);

}  // namespace vaelt::update
