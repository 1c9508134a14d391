// The update road's error value: one of 32 kinds in a fixed order, each with
// what it carries. A wrapped component error stays whole; it is turned into
// text only when the error is displayed.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "desktop/shell_error.hpp"
#include "lib/base64/base64.hpp"
#include "lib/http/error.hpp"
#include "lib/io/os_error.hpp"
#include "lib/json/json.hpp"
#include "lib/minisign/minisign.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "lib/zip/archive_error.hpp"

namespace vaelt::update {

namespace error {
struct NoEndpoints {};
struct IoFailure { io::Error error; };
struct VersionSyntax { semver::ParseError error; };
struct ManifestShape { json::Error error; };
struct NoRelease {};
struct UnknownArchitecture {};
struct UnknownOs {};
struct NoExtractFolder {};
struct BadUrl { url::ParseError error; };
struct HttpClientFailure { http::Error error; };
struct PlatformMissing { std::string key; };
struct NoPlatformEntry { std::vector<std::string> keys; };
struct DownloadStatus { std::string text; };
struct SignatureInvalid { minisign::Error error; };
struct Base64Invalid { base64::DecodeError error; };
struct SignatureNotText { std::string base64Text; };
struct ArchiveInvalid { zip::ArchiveError error; };
struct TempFolderMount {};
struct NoInstallerInArchive {};
struct TempFolderCreate {};
struct AuthenticationCancelled {};
struct DebInstallFailure {};
struct PackageInstallFailure {};
struct UnknownPackageType {};
struct HttpMessage { std::string text; };
struct BadHeaderValue {};
struct BadHeaderName {};
struct DateFormatFailure {};
struct InsecureEndpoint {};
struct SignedVersionDiffers { std::string signedVersion; std::string announcedVersion; };
struct SignedVersionAbsent {};
struct ShellFailure { desktop::ShellError error; };
}  // namespace error

class UpdaterError {
 public:
  using Kind = std::variant<
      error::NoEndpoints, error::IoFailure, error::VersionSyntax, error::ManifestShape,
      error::NoRelease, error::UnknownArchitecture, error::UnknownOs, error::NoExtractFolder,
      error::BadUrl, error::HttpClientFailure, error::PlatformMissing, error::NoPlatformEntry,
      error::DownloadStatus, error::SignatureInvalid, error::Base64Invalid,
      error::SignatureNotText, error::ArchiveInvalid, error::TempFolderMount,
      error::NoInstallerInArchive, error::TempFolderCreate, error::AuthenticationCancelled,
      error::DebInstallFailure, error::PackageInstallFailure, error::UnknownPackageType,
      error::HttpMessage, error::BadHeaderValue, error::BadHeaderName, error::DateFormatFailure,
      error::InsecureEndpoint, error::SignedVersionDiffers, error::SignedVersionAbsent,
      error::ShellFailure>;

  template <class K>
    requires std::is_constructible_v<Kind, K&&>
  UpdaterError(K&& kind) : kind_(std::forward<K>(kind)) {}  // NOLINT: a kind is an error

  const Kind& kind() const { return kind_; }
  // The kind's place in the fixed order, from 0.
  std::size_t index() const { return kind_.index(); }
  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind_);
  }
  template <class K>
  const K* as() const {
    return std::get_if<K>(&kind_);
  }

  // The English display text, the only description the user sees.
  std::string text() const;

  // What the failed step could not undo (a package folder that stayed in
  // part), as a line of its own that follows the failure's; mostly nothing.
  const std::optional<std::string>& leftBehind() const { return leftBehind_; }
  void setLeftBehind(std::string line) { leftBehind_ = std::move(line); }

 private:
  Kind kind_;
  std::optional<std::string> leftBehind_;
};

}  // namespace vaelt::update
