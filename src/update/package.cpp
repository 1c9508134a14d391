/*
 * Turns verified package bytes into an installer on disk. packageKind reads the kind from the
 * leading bytes. prepareInstaller then makes a fresh, held folder under the system's temporary
 * folder and writes the package into it, or unpacks it there. It drops the sticky bit to mark the
 * folder as handed over. Any failure after the folder exists removes it through
 * removePackageFolder. On success the folder's open descriptor moves into the InstallerFile, so
 * the folder stays held for as long as that value lives.
 */
#include "update/package.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "lib/files/remove_tree.hpp"
#include "lib/zip/unzip.hpp"

namespace vaelt::update {
namespace {

// Input shorter than the prefix gives false instead of a read past its end.
template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// The installer in `folder`, or the failure of a hand-over that has made
// its package folder: nothing the folder holds is then of use to anyone, and
// the next start offers the update again, so a disk the package filled must
// not stay full, nor gain a folder with every try.
std::expected<InstallerFile, UpdaterError> installerIn(const std::filesystem::path& folder,
                                                       PackageKind kind, const UpdateOffer& offer,
                                                       std::span<const std::uint8_t> bytes) {
  // A zip is extracted whole, and only entries directly in the folder are searched. A failed
  // listing becomes IoFailure, and a listing with no match becomes NoInstallerInArchive.
  if (kind == PackageKind::Zip) {
    if (auto extracted = zip::extractZip(bytes, folder); !extracted) {
      return std::unexpected(error::ArchiveInvalid{std::move(extracted.error())});
    }
    auto installer = findInstaller(folder);
    if (!installer) return std::unexpected(error::IoFailure{std::move(installer.error())});
    if (!*installer) return std::unexpected(error::NoInstallerInArchive{});
    return std::move(**installer);
  }
  // Example: appName "App", version "1.2.0", MSI gives "App-1.2.0-installer.msi"; NSIS gives
  // "App-1.2.0-installer.exe".
  const bool msi = kind == PackageKind::Msi;
  const std::filesystem::path path =
      folder / (offer.appName + "-" + offer.version + (msi ? "-installer.msi" : "-installer.exe"));
  // The folder is not removed here; prepareInstaller does that for every failure this returns.
  if (auto written = files::writeNewFile(path, bytes); !written) {
    return std::unexpected(error::IoFailure{std::move(written.error())});
  }
  return InstallerFile{
      .kind = msi ? InstallerKind::Msi : InstallerKind::Nsis, .path = path, .folder = folder};
}

}  // namespace

std::optional<PackageKind> packageKind(std::span<const std::uint8_t> bytes) {
  // Zip forms are tested first, so bytes that match one of them count as a zip before the other
  // kinds are tried.
  if (bytes.size() >= 4 && bytes[0] == 0x50 && bytes[1] == 0x4B &&
      ((bytes[2] == 0x03 && bytes[3] == 0x04) || (bytes[2] == 0x05 && bytes[3] == 0x06) ||
       (bytes[2] == 0x07 && bytes[3] == 0x08))) {
    return PackageKind::Zip;
  }
  // A spanned archive's marker followed by a local file header.
  if (startsWith(bytes,
                 std::array<std::uint8_t, 8>{0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04})) {
    return PackageKind::Zip;
  }
  // These two bytes alone decide NSIS, so any input starting with them is taken as an NSIS
  // installer.
  if (startsWith(bytes, std::array<std::uint8_t, 2>{0x4D, 0x5A})) return PackageKind::Nsis;
  if (startsWith(bytes,
                 std::array<std::uint8_t, 8>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageKind::Msi;
  }
  return std::nullopt;
}

std::expected<files::HeldFolder, io::Error> createPackageFolder(
    const std::filesystem::path& parent, std::string_view appName, std::string_view version,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix) {
  // Example prefix: "App-1.2.0-updater-", followed by the drawn suffix.
  return files::createUniqueFolder(parent,
                                   std::string(appName) + "-" + std::string(version) + "-updater-",
                                   drawSuffix, kUnstartedFolderMode);
}

std::optional<InstallerKind> installerKindOfName(std::string_view name) {
  const auto dot = name.rfind('.');
  // ".exe" has no extension. "a.tar.exe" takes "exe", and "Setup.EXE" gives nothing because the
  // comparison is case-sensitive.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "exe") return InstallerKind::Nsis;
  if (extension == "msi") return InstallerKind::Msi;
  return std::nullopt;
}

std::expected<std::optional<InstallerFile>, io::Error> findInstaller(
    const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return io::osFailure();
  std::optional<InstallerFile> found;
  for (;;) {
    // readdir returns null both at the end and on an error, so only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      // errno is saved before closedir, which may change it.
      const int code = errno;
      ::closedir(listing);
      if (code != 0) return io::osFailure(code);
      return found;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (const auto kind = installerKindOfName(name)) {
      // The first match in listing order wins, and the rest are not read.
      found = InstallerFile{.kind = *kind, .path = folder / name, .folder = folder};
      ::closedir(listing);
      return found;
    }
  }
}

std::expected<InstallerFile, UpdaterError> prepareInstaller(PackageKind kind,
                                                            const UpdateOffer& offer,
                                                            std::span<const std::uint8_t> bytes) {
  auto temp = files::systemTempFolder();
  if (!temp) return std::unexpected(error::IoFailure{std::move(temp.error())});
  auto folder = createPackageFolder(*temp, offer.appName, offer.version);
  if (!folder) return std::unexpected(error::IoFailure{std::move(folder.error())});
  auto installer = installerIn(folder->path, kind, offer, bytes);
  // Ready for its installer: from now on a folder that nobody holds may be
  // the installer's, still running from it.
  if (installer && ::fchmod(folder->lock.get(), kHandedOverFolderMode) != 0) {
    installer = std::unexpected(error::IoFailure{io::Error::fromErrno(errno).atPath(folder->path)});
  }
  if (!installer) {
    if (auto left = removePackageFolder(folder->path, folder->lock.get())) {
      // The removal's own failure text rides on the original error; it does not replace it.
      installer.error().setLeftBehind(std::move(*left));
    }
    return installer;
  }
  // After the move the HeldFolder no longer holds the descriptor, which now lives with the
  // returned installer.
  installer->folderLock = std::move(folder->lock);
  return installer;
}

std::optional<std::string> removePackageFolder(const std::filesystem::path& folder, int open) {
  // The contents are removed through the open descriptor first, since rmdir removes only an empty
  // folder. A folder already gone (ENOENT) counts as removed, and the count reads "1 entry left"
  // or "2 entries left".
  const std::size_t left = files::removeContents(open);
  if (::rmdir(folder.c_str()) == 0 || errno == ENOENT) return std::nullopt;
  return "could not remove the package folder: " +
         io::Error::withMessage(std::to_string(left) + (left == 1 ? " entry left" : " entries left"))
             .atPath(folder)
             .text();
}

}  // namespace vaelt::update
