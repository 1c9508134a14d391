// libcurl, loaded by the client's first request rather than with the program
// (curl_library.cpp tells why).
#pragma once

#include <expected>
#include <string>

namespace vaelt::http {

// Loads libcurl and every function of it that the client calls, once per
// process; later calls give the first one's outcome. A failure is the
// loader's own words: the library that cannot be loaded, or the function it
// lacks (a libcurl older than the client needs).
std::expected<void, std::string> loadCurl();

}  // namespace vaelt::http
