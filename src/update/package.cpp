#include "update/package.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "lib/io/write.hpp"
#include "lib/zip/unzip.hpp"

namespace vaelt::update {
namespace {

template <std::size_t N>
bool startsWith(std::span<const std::uint8_t> bytes, const std::array<std::uint8_t, N>& prefix) {
  return bytes.size() >= N && std::equal(prefix.begin(), prefix.end(), bytes.begin());
}

// A taken name is drawn again; this many taken names in a row mean something
// else is wrong.
constexpr int kFolderAttempts = 1024;

}  // namespace

std::optional<PackageKind> packageKind(std::span<const std::uint8_t> bytes) {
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
  if (startsWith(bytes, std::array<std::uint8_t, 2>{0x4D, 0x5A})) return PackageKind::Nsis;
  if (startsWith(bytes,
                 std::array<std::uint8_t, 8>{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1})) {
    return PackageKind::Msi;
  }
  return std::nullopt;
}

std::expected<std::filesystem::path, io::Error> systemTempFolder() {
  const char* fromEnvironment = std::getenv("TMPDIR");
  std::filesystem::path folder =
      fromEnvironment != nullptr && *fromEnvironment != '\0' ? fromEnvironment : "/tmp";
  if (folder.is_absolute()) return folder;
  std::error_code error;
  std::filesystem::path current = std::filesystem::current_path(error);
  if (error) return std::unexpected(io::Error::fromErrno(error.value()));
  return current / folder;
}

std::expected<std::string, io::Error> randomNameSuffix() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Bytes from 248 up are dropped so that every character is equally likely.
  constexpr unsigned kLimit = 256 - 256 % kAlphabet.size();
  std::string suffix;
  while (suffix.size() < 6) {
    std::array<std::uint8_t, 16> random{};
    const ssize_t got = ::getrandom(random.data(), random.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io::Error::fromErrno(errno));
    }
    for (ssize_t i = 0; i < got && suffix.size() < 6; ++i) {
      const std::uint8_t byte = random[static_cast<std::size_t>(i)];
      if (byte < kLimit) suffix.push_back(kAlphabet[byte % kAlphabet.size()]);
    }
  }
  return suffix;
}

std::expected<std::filesystem::path, io::Error> createPackageFolder(
    const std::filesystem::path& parent, std::string_view appName, std::string_view version,
    const std::function<std::expected<std::string, io::Error>()>& drawSuffix) {
  const std::string prefix = std::string(appName) + "-" + std::string(version) + "-updater-";
  std::filesystem::path folder;
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    auto suffix = drawSuffix();
    if (!suffix) return std::unexpected(suffix.error());
    folder = parent / (prefix + *suffix);
    if (::mkdir(folder.c_str(), 0700) == 0) return folder;
    if (errno != EEXIST) return std::unexpected(io::Error::fromErrno(errno).atPath(folder));
  }
  return std::unexpected(io::Error::fromErrno(EEXIST).atPath(folder));
}

std::expected<void, io::Error> writeNewFile(const std::filesystem::path& path,
                                            std::span<const std::uint8_t> bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(io::Error::fromErrno(errno).atPath(path));
  auto written = io::writeAll(fd, bytes);
  // A delayed write error may only show when the file is closed.
  if (::close(fd) != 0 && written && errno != EINTR) {
    written = std::unexpected(io::Error::fromErrno(errno));
  }
  if (!written) {
    ::unlink(path.c_str());
    return std::unexpected(std::move(written.error()).atPath(path));
  }
  return {};
}

std::optional<InstallerKind> installerKindOfName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  const std::string_view extension = name.substr(dot + 1);
  if (extension == "exe") return InstallerKind::Nsis;
  if (extension == "msi") return InstallerKind::Msi;
  return std::nullopt;
}

std::expected<std::optional<InstallerFile>, io::Error> findInstaller(
    const std::filesystem::path& folder) {
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return std::unexpected(io::Error::fromErrno(errno));
  std::optional<InstallerFile> found;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing);
    if (entry == nullptr) {
      const int code = errno;
      ::closedir(listing);
      if (code != 0) return std::unexpected(io::Error::fromErrno(code));
      return found;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (const auto kind = installerKindOfName(name)) {
      found = InstallerFile{*kind, folder / name, false};
      ::closedir(listing);
      return found;
    }
  }
}

std::expected<InstallerFile, UpdaterError> prepareInstaller(PackageKind kind,
                                                            const UpdateOffer& offer,
                                                            std::span<const std::uint8_t> bytes) {
  auto temp = systemTempFolder();
  if (!temp) return std::unexpected(error::IoFailure{std::move(temp.error())});
  auto folder = createPackageFolder(*temp, offer.appName, offer.version);
  if (!folder) return std::unexpected(error::IoFailure{std::move(folder.error())});

  if (kind == PackageKind::Zip) {
    if (auto extracted = zip::extractZip(bytes, *folder); !extracted) {
      return std::unexpected(error::ArchiveInvalid{std::move(extracted.error())});
    }
    auto installer = findInstaller(*folder);
    if (!installer) return std::unexpected(error::IoFailure{std::move(installer.error())});
    if (!*installer) return std::unexpected(error::NoInstallerInArchive{});
    return **installer;
  }

  const bool msi = kind == PackageKind::Msi;
  const std::filesystem::path path =
      *folder / (offer.appName + "-" + offer.version + (msi ? "-installer.msi" : "-installer.exe"));
  if (auto written = writeNewFile(path, bytes); !written) {
    return std::unexpected(error::IoFailure{std::move(written.error())});
  }
  return InstallerFile{msi ? InstallerKind::Msi : InstallerKind::Nsis, path, true};
}

}  // namespace vaelt::update
