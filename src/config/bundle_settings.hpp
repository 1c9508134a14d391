// The packaging settings: the data the program's installers and packages
// were made from. Carried so that the configuration record is whole; nothing
// in the running program reads them.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vaelt::config {

// Every package kind the packaging step knows.
struct AllPackageKinds {
  friend bool operator==(const AllPackageKinds&, const AllPackageKinds&) = default;
};
using PackageKinds = std::variant<std::vector<std::string>, AllPackageKinds>;

struct LinuxPackaging {
  std::optional<std::string> desktopTemplate;
  std::vector<std::string> depends;
  std::map<std::string, std::string> files;
  std::string release;
  friend bool operator==(const LinuxPackaging&, const LinuxPackaging&) = default;
};

struct MacPackaging {
  std::optional<std::string> signingIdentity;
  std::vector<std::string> frameworks;
  std::string minimumSystemVersion;
  bool hardenedRuntime = false;
  // Disk image layout: window width and height, then the x and y of the
  // application's icon and of the applications-folder link.
  std::array<std::uint32_t, 6> diskImageLayout{};
  friend bool operator==(const MacPackaging&, const MacPackaging&) = default;
};

// How the installer provides the web-view run time: fetched by a small
// bootstrapper at install time, or carried inside the installer.
struct RuntimeDownload {
  bool silent = false;
  friend bool operator==(const RuntimeDownload&, const RuntimeDownload&) = default;
};
struct RuntimeEmbedded {
  bool silent = false;
  friend bool operator==(const RuntimeEmbedded&, const RuntimeEmbedded&) = default;
};
using RuntimeInstall = std::variant<RuntimeDownload, RuntimeEmbedded>;

struct WindowsPackaging {
  std::optional<std::string> certificateThumbprint;
  std::optional<std::string> timestampUrl;
  std::optional<std::uint32_t> installerLanguageId;
  bool allowDowngrades = false;
  bool perMachineInstall = false;
  RuntimeInstall runtimeInstall = RuntimeDownload{};
  friend bool operator==(const WindowsPackaging&, const WindowsPackaging&) = default;
};

struct IosPackaging {
  std::optional<std::string> developmentTeam;
  std::vector<std::string> frameworks;
  std::string minimumSystemVersion;
  friend bool operator==(const IosPackaging&, const IosPackaging&) = default;
};

struct AndroidPackaging {
  std::uint32_t minSdkVersion = 0;
  std::optional<std::uint32_t> versionCode;
  bool autoIncrementVersionCode = false;
  friend bool operator==(const AndroidPackaging&, const AndroidPackaging&) = default;
};

struct FileAssociation {
  std::vector<std::string> extensions;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> mimeType;
  friend bool operator==(const FileAssociation&, const FileAssociation&) = default;
};

// Extra files to package: a list of sources, or a map from source to target.
using PackagedResources =
    std::variant<std::vector<std::string>, std::map<std::string, std::string>>;

struct BundleSettings {
  std::vector<std::string> bundleIcons;
  // Packaging on, then the two optional installer features off.
  std::array<bool, 3> bundleSwitches{};
  PackageKinds packageKinds = AllPackageKinds{};
  LinuxPackaging linuxPackaging;
  MacPackaging macPackaging;
  WindowsPackaging windowsPackaging;
  IosPackaging iosPackaging;
  AndroidPackaging androidPackaging;
  std::optional<std::string> publisher;
  std::optional<std::string> homepage;
  std::optional<std::string> copyright;
  std::optional<std::string> category;
  std::optional<std::string> shortDescription;
  std::optional<std::string> longDescription;
  std::optional<std::string> license;
  std::optional<std::string> licenseFile;
  std::optional<std::string> executableName;
  std::optional<PackagedResources> resources;
  std::optional<std::vector<std::string>> externalBinaries;
  std::optional<std::vector<FileAssociation>> fileAssociations;
  friend bool operator==(const BundleSettings&, const BundleSettings&) = default;
};

// The program's packaging settings.
BundleSettings programBundleSettings();

}  // namespace vaelt::config
