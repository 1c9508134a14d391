/*
 * Builds the update road's requests from the updater's configuration. requestSettings takes only
 * the two TLS allowances and the running version's text from the facility's settings, and leaves
 * extra headers, timeout, proxy and waits at their defaults. updateRequest then combines those
 * settings with a URL and a body limit into an http::Request, turning each "accept invalid"
 * allowance into its negated verify flag and adding a default Accept header through
 * withDefaultAccept.
 */
#include "update/request.hpp"

#include <algorithm>
#include <utility>

#include "lib/text/ascii.hpp"
#include "update/updater.hpp"

namespace vaelt::update {

RequestSettings requestSettings(const config::UpdaterSettings& settings,
                                const semver::Version& current) {
  return RequestSettings{
      .headers = {},
      .currentVersion = std::string(current.text()),
      .acceptInvalidCerts = settings.dangerousAcceptInvalidCerts,
      .acceptInvalidHostnames = settings.dangerousAcceptInvalidHostnames,
      .timeout = std::nullopt,
      .proxy = std::nullopt,
      .noProxy = false,
      .waits = {},
  };
}

std::vector<http::Header> withDefaultAccept(std::vector<http::Header> headers,
                                            std::string_view accept) {
  const bool configured = std::ranges::any_of(headers, [](const http::Header& header) {
    // The match ignores ASCII case, so a configured "accept" or "ACCEPT" also keeps the default
    // from being appended.
    return text::asciiEqualsIgnoringCase(header.name, "Accept");
  });
  if (!configured) headers.push_back(http::Header{"Accept", std::string(accept)});
  return headers;
}

http::Request updateRequest(const RequestSettings& settings, std::string url,
                            std::string_view accept, std::uint64_t maxBodyBytes) {
  return http::Request{
      .url = std::move(url),
      .headers = withDefaultAccept(settings.headers, accept),
      .userAgent = userAgent(settings.currentVersion),
      .verifyCertificates = !settings.acceptInvalidCerts,
      .verifyHostnames = !settings.acceptInvalidHostnames,
      .timeout = settings.timeout,
      .proxy = settings.proxy,
      .noProxy = settings.noProxy,
      .maxBodyBytes = maxBodyBytes,
      .waits = settings.waits,
  };
}

}  // namespace vaelt::update
