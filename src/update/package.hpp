// The package as the installer hand-over sees it: its kind, the fresh folder
// it goes into, and the installer it gives.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/files/new_files.hpp"
#include "lib/io/descriptor.hpp"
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
  // The folder, open and held (files::HeldFolder) while this process lives.
  io::Descriptor folderLock{};
};

// The permissions of a package folder whose installer has not started: its
// owner's alone, and the sticky bit, which means nothing more in a folder
// only its owner may change. That bit marks a folder that a program holds
// while it lives; when none holds it any longer, the program died before
// its installer started, and the folder is of no use to anyone
// (sweepPackageFolders). A folder is handed over without it.
inline constexpr mode_t kUnstartedFolderMode = 0700 | S_ISVTX;
inline constexpr mode_t kHandedOverFolderMode = 0700;

// Creates the folder "{appName}-{version}-updater-{suffix}" directly inside
// `parent`, held and marked as unstarted (files::createUniqueFolder).
std::expected<files::HeldFolder, io::Error> createPackageFolder(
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
// installer unpacked with the rest of a zip archive otherwise; the folder
// is then ready to be handed over, still held. On any failure after the
// package folder was made (an unpack, a write, a listing that failed, an
// archive without an installer), the folder is removed with everything in
// it; what stayed of it is the failure's line left behind.
std::expected<InstallerFile, UpdaterError> prepareInstaller(PackageKind kind,
                                                            const UpdateOffer& offer,
                                                            std::span<const std::uint8_t> bytes);

// Removes the package folder, open as `open`, and everything in it, going
// on past what it cannot remove (files::removeContents). Nothing when it is
// gone, else the line that says what stayed:
// "could not remove the package folder: 3 entries left at path "/tmp/..."".
std::optional<std::string> removePackageFolder(const std::filesystem::path& folder, int open);

}  // namespace vaelt::update
