// The update road's requests: the manifest's and the package's are asked the
// same way, with the updater's extra headers, the product token and the
// updater's TLS, timeout and proxy settings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/client.hpp"
#include "update/update_offer.hpp"
#include "update/updater.hpp"

namespace vaelt::update {

// A copy of `headers` with `Accept: {accept}` added unless one of them is an
// Accept already (names compare without regard to case).
std::vector<http::Header> withDefaultAccept(std::vector<http::Header> headers,
                                            std::string_view accept);

// The GET of `url` for the check, with `accept` unless the updater's headers
// name one, taking a body of at most `maxBodyBytes`.
http::Request updateRequest(std::string url, std::string_view accept, std::uint64_t maxBodyBytes,
                            const Updater& updater);

// The GET of `url` for the download, with what the check handed over in the
// offer.
http::Request updateRequest(std::string url, std::string_view accept, std::uint64_t maxBodyBytes,
                            const UpdateOffer& offer);

}  // namespace vaelt::update
