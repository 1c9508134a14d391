#include "update/request.hpp"

#include <algorithm>
#include <utility>

#include "lib/text/ascii.hpp"

namespace vaelt::update {
namespace {

http::Request requestWith(std::string url, std::string_view accept,
                          const std::vector<http::Header>& headers, std::string_view currentVersion,
                          const config::UpdaterSettings& settings,
                          const std::optional<std::chrono::milliseconds>& timeout,
                          const std::optional<std::string>& proxy, bool noProxy,
                          std::uint64_t maxBodyBytes) {
  return http::Request{
      .url = std::move(url),
      .headers = withDefaultAccept(headers, accept),
      .userAgent = userAgent(currentVersion),
      .verifyCertificates = !settings.dangerousAcceptInvalidCerts,
      .verifyHostnames = !settings.dangerousAcceptInvalidHostnames,
      .timeout = timeout,
      .proxy = proxy,
      .noProxy = noProxy,
      .maxBodyBytes = maxBodyBytes,
  };
}

}  // namespace

std::vector<http::Header> withDefaultAccept(std::vector<http::Header> headers,
                                            std::string_view accept) {
  const bool configured = std::ranges::any_of(headers, [](const http::Header& header) {
    return text::asciiEqualsIgnoringCase(header.name, "Accept");
  });
  if (!configured) headers.push_back(http::Header{"Accept", std::string(accept)});
  return headers;
}

http::Request updateRequest(std::string url, std::string_view accept, std::uint64_t maxBodyBytes,
                            const Updater& updater) {
  return requestWith(std::move(url), accept, updater.headers, updater.currentVersion.text(),
                     updater.settings, updater.timeout, updater.proxy, updater.noProxy,
                     maxBodyBytes);
}

http::Request updateRequest(std::string url, std::string_view accept, std::uint64_t maxBodyBytes,
                            const UpdateOffer& offer) {
  return requestWith(std::move(url), accept, offer.headers, offer.currentVersion, offer.settings,
                     offer.timeout, offer.proxy, offer.noProxy, maxBodyBytes);
}

}  // namespace vaelt::update
