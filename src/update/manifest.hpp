// The update endpoint's answer: the manifest of one release, read from a
// parsed JSON value, the choice of its package entry for this build, and the
// rule that decides whether the release is offered.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json/json.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "update/update_offer.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// One package: where to fetch it and its minisign signature (base64 text).
struct PlatformEntry {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  semver::Version version;  // without the leading "v" characters
  std::optional<std::string> notes;
  std::optional<DateTime> pubDate;
  // Present (even empty): the map form, one entry per platform key.
  std::optional<std::map<std::string, PlatformEntry, std::less<>>> platforms;
  // The flat form's package; in the map form they may be there but are not
  // used.
  std::optional<url::Url> url;
  std::optional<std::string> signature;
};

// Why a body is no manifest: text that is not JSON (or nests deeper than
// json::kMaxDepth), which the check reports as a body it cannot decode, or
// JSON that does not map onto a manifest (the mapping's message, without a
// place).
struct ManifestFault {
  bool notJson = false;
  json::Error error;
};

// Reads the endpoint's body as a manifest. Keys are taken in byte order and
// the first fault met ends the mapping; a key given twice fails only where it
// names a field of the manifest or of a package entry, or a platform key.
// Time is linear in the body and memory grows only with what the manifest
// keeps: values under keys of no meaning here are read past, not stored.
std::expected<UpdateManifest, ManifestFault> readManifest(std::string_view body);

// The platform keys to try, in order: "{target}-{arch}-{bundle}" when there
// is a bundle type, then "{target}-{arch}".
std::vector<std::string> platformKeys(std::string_view target, std::string_view arch,
                                      std::optional<std::string_view> bundleType);

// The flat form's package, or the entry of the first of `keys` that the map
// holds; NoPlatformEntry naming `keys` when it holds none.
std::expected<PlatformEntry, UpdaterError> choosePlatformEntry(
    const UpdateManifest& manifest, const std::vector<std::string>& keys);

}  // namespace vaelt::update
