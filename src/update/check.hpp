// The update check: asks each endpoint in turn for the manifest of the latest
// release and, when a strictly newer version is announced for this build,
// gives the offer the download and the installer hand-over work from.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/client.hpp"
#include "lib/json/json.hpp"
#include "lib/semver/semver.hpp"
#include "lib/url/url.hpp"
#include "update/manifest.hpp"
#include "update/request.hpp"
#include "update/update_offer.hpp"
#include "update/updater.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// The longest manifest body the check reads; a real one is under 10 KiB.
// A longer body, announced or received, is one that cannot be read to its
// end: the check fails at once, as for a body that is not JSON.
inline constexpr std::uint64_t kManifestBodyLimit = std::uint64_t{2} << 20;

// Nothing due, an offer, or the failure.
using CheckOutcome = std::expected<std::optional<UpdateOffer>, UpdaterError>;

// The version as the endpoint URL carries it: its canonical text with the
// bytes 0x00 to 0x1F, "+", 0x7F and 0x80 up percent-encoded (upper case).
std::string versionText(const semver::Version& version);

// The endpoint with its placeholders filled in, parsed again (BadUrl when it
// no longer parses). Placeholders are replaced on the URL's serialisation,
// where braces in the path are percent-encoded and braces in the query are
// not: each encoded form first, then each plain one.
std::expected<url::Url, UpdaterError> templatedUrl(const url::Url& endpoint,
                                                   std::string_view versionText,
                                                   std::string_view target, std::string_view arch,
                                                   std::string_view bundleWord);

// What a valid manifest means for this updater: whether the release is due,
// its package entry (chosen also when it is not due, so a manifest without
// one fails either way), and the offer.
// `rawJson` is the body as received.
CheckOutcome offerFor(const Updater& updater, const UpdateManifest& manifest, std::string rawJson);

// Runs the check and hands its outcome to `done`, once: on a worker thread of
// the run time, or at once on the calling thread when it fails before any
// request. An exception inside the check (memory that ran out, say) is its
// failure (failureOfException), never the caller's. No thread waits for the network meanwhile. `updater` must
// stay alive until `done` is called, and is not touched after.
void check(const Updater& updater, std::function<void(CheckOutcome)> done);

}  // namespace vaelt::update
