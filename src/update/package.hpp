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

#include "lib/files/new_files.hpp"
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
  // The package folder the installer lies in, which only an installer that
  // started keeps.
  std::filesystem::path folder;
};

// Creates the folder "{appName}-{version}-updater-{suffix}" directly inside
// `parent` (files::createUniqueFolder).
std::expected<std::filesystem::path, io::Error> createPackageFolder(
    const std::filesystem::path& parent, std::string_view appName, std::string_view version,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix =
        files::randomNameSuffix);

// The installer kind an entry name's extension gives: exactly "exe" or
// "msi", the text after the last dot, where a name whose only dot is its
// first character has none.
std::optional<InstallerKind> installerKindOfName(std::string_view name);

// The first direct entry of `folder`, in the order the file system lists
// them, that installerKindOfName takes, lying in `folder`; nothing when
// there is none.
std::expected<std::optional<InstallerFile>, io::Error> findInstaller(
    const std::filesystem::path& folder);

// Puts the installer into a fresh package folder in the system's temporary
// folder: the package itself for an NSIS installer or MSI package, the
// installer unpacked with the rest of a zip archive otherwise. On any
// failure after the package folder was made (an unpack, a write, a listing
// that failed, an archive without an installer), the folder is removed with
// everything in it.
std::expected<InstallerFile, UpdaterError> prepareInstaller(PackageKind kind,
                                                            const UpdateOffer& offer,
                                                            std::span<const std::uint8_t> bytes);

// Removes the package folder and everything in it, as far as it can.
void removePackageFolder(const std::filesystem::path& folder);

}  // namespace vaelt::update
