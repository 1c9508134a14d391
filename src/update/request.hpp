// The update road's requests: the manifest's and the package's are asked the
// same way, with the updater's extra headers, the product token and the
// updater's TLS, timeout and proxy settings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/updater_settings.hpp"
#include "lib/http/client.hpp"
#include "lib/semver/semver.hpp"

namespace vaelt::update {

// What every request of the road carries besides its address: made once
// with the updater and handed on with the offer, so the download asks the
// way the check did.
struct RequestSettings {
  std::vector<http::Header> headers;  // extra request headers (none)
  std::string currentVersion;         // canonical form, "0.2.3", for the User-Agent
  bool acceptInvalidCerts = false;
  bool acceptInvalidHostnames = false;
  std::optional<std::chrono::milliseconds> timeout;
  std::optional<std::string> proxy;
  bool noProxy = false;
  http::WaitBounds waits;  // the client's own; only tests shorten them
};

// The request settings of an updater facility's `settings` while `current`
// runs.
RequestSettings requestSettings(const config::UpdaterSettings& settings,
                                const semver::Version& current);

// A copy of `headers` with `Accept: {accept}` added unless one of them is an
// Accept already (names compare without regard to case).
std::vector<http::Header> withDefaultAccept(std::vector<http::Header> headers,
                                            std::string_view accept);

// The GET of `url`, with `accept` unless the extra headers name one, taking
// a body of at most `maxBodyBytes`.
http::Request updateRequest(const RequestSettings& settings, std::string url,
                            std::string_view accept, std::uint64_t maxBodyBytes);

}  // namespace vaelt::update
