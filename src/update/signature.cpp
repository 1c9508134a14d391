/*
 * Verifies a downloaded package against a minisign signature. The base64 public key and signature
 * are each decoded to UTF-8 text and parsed, the signature is checked over the package bytes, and
 * only then is the trusted comment's version field compared with the announced version. Each step
 * returns its first failure as an UpdaterError, so no later step sees unparsed or unverified
 * input.
 */
#include "update/signature.hpp"

#include <string>
#include <utility>

#include "lib/base64/base64.hpp"
#include "lib/minisign/minisign.hpp"
#include "lib/semver/semver.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::update {
namespace {

constexpr std::string_view kVersionField = "version:";

// Steps by each decoded sequence's length; any sequence that does not decode rejects the whole
// text, and empty text counts as UTF-8.
bool isUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = utf8::decodeOne(text, at);
    if (!decoded) return false;
    at += decoded->length;
  }
  return true;
}

// The first TAB-separated field that names a version, without its name.
std::optional<std::string_view> signedVersionOf(std::string_view trustedComment) {
  // For "timestamp:1\tversion:1.2.0\tfile:x", the first field does not match and the second gives
  // "1.2.0"; a bare "version:" gives an empty view, and a last field without a match gives none.
  for (;;) {
    const std::size_t tab = trustedComment.find('\t');
    const std::string_view field = trustedComment.substr(0, tab);
    if (field.starts_with(kVersionField)) return field.substr(kVersionField.size());
    if (tab == std::string_view::npos) return std::nullopt;
    trustedComment.remove_prefix(tab + 1);
  }
}

std::string_view withoutLeadingVs(std::string_view version) {
  // "vv1.2.0" becomes "1.2.0"; a text of only v's, or an empty one, becomes empty.
  const std::size_t first = version.find_first_not_of('v');
  return first == std::string_view::npos ? std::string_view{} : version.substr(first);
}

bool sameVersion(std::string_view signedVersion, std::string_view announcedVersion) {
  const auto left = semver::Version::parse(withoutLeadingVs(signedVersion));
  const auto right = semver::Version::parse(withoutLeadingVs(announcedVersion));
  // Two parsed versions match even when written "v1.2.0" and "1.2.0"; when either side fails to
  // parse, the raw texts must be identical.
  if (left && right) return *left == *right;
  return signedVersion == announcedVersion;
}

UpdaterError invalid(minisign::Error error) { return error::SignatureInvalid{error}; }

}  // namespace

std::expected<std::string, UpdaterError> base64ToText(std::string_view text) {
  auto bytes = base64::decode(text);
  if (!bytes) return std::unexpected(error::Base64Invalid{bytes.error()});
  std::string decoded(bytes->begin(), bytes->end());
  // The error carries the base64 input as given, not the decoded bytes.
  if (!isUtf8(decoded)) return std::unexpected(error::SignatureNotText{std::string(text)});
  return decoded;
}

std::expected<void, UpdaterError> checkSignedVersion(std::string_view trustedComment,
                                                     std::string_view announcedVersion,
                                                     bool requireSignedVersion) {
  const auto signedVersion = signedVersionOf(trustedComment);
  if (!signedVersion) {
    if (requireSignedVersion) return std::unexpected(error::SignedVersionAbsent{});
    return {};
  }
  if (sameVersion(*signedVersion, announcedVersion)) return {};
  return std::unexpected(
      error::SignedVersionDiffers{std::string(*signedVersion), std::string(announcedVersion)});
}

std::expected<void, UpdaterError> verifyPackageSignature(std::span<const std::uint8_t> packageBytes,
                                                         std::string_view signature,
                                                         std::string_view pubkey,
                                                         std::string_view announcedVersion,
                                                         bool requireSignedVersion) {
  // The key is decoded before the signature, so a bad key is the one reported even when the
  // signature is also malformed.
  const auto keyText = base64ToText(pubkey);
  if (!keyText) return std::unexpected(keyText.error());
  const auto key = minisign::decodePublicKey(*keyText);
  if (!key) return std::unexpected(invalid(key.error()));

  const auto signatureText = base64ToText(signature);
  if (!signatureText) return std::unexpected(signatureText.error());
  const auto decoded = minisign::decodeSignature(*signatureText);
  if (!decoded) return std::unexpected(invalid(decoded.error()));

  // The trusted comment, and the version in it, counts only once the global
  // signature has proved it.
  if (const auto verified = minisign::verify(*key, *decoded, packageBytes); !verified) {
    return std::unexpected(invalid(verified.error()));
  }
  return checkSignedVersion(decoded->trustedComment, announcedVersion, requireSignedVersion);
}

}  // namespace vaelt::update
