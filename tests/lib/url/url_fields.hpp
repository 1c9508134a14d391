// A parsed URL as the URL API shows it, in the shape of the conformance data:
// one JSON object with href, origin, protocol, username, password, host,
// hostname, port, pathname, search and hash, or {"failure": true}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "lib/url/url.hpp"

namespace vaelt::url::testing {

inline nlohmann::json fields(const Url& url) {
  const auto text = [](std::string_view s) { return std::string(s); };
  return {
      {"href", text(url.href())},
      {"origin", url.origin().asciiSerialization()},
      {"protocol", text(url.protocol())},
      {"username", text(url.username())},
      {"password", text(url.password())},
      {"host", text(url.host())},
      {"hostname", text(url.hostname())},
      {"port", url.port() ? std::to_string(*url.port()) : std::string()},
      {"pathname", text(url.pathname())},
      {"search", text(url.search())},
      {"hash", text(url.hash())},
  };
}

// Parses `input` against `base` the way the URL constructor does: a base that
// does not parse is a failure too.
inline nlohmann::json parseToFields(std::string_view input, const std::string* base) {
  std::optional<Url> baseUrl;
  if (base != nullptr) {
    auto parsed = Url::parse(*base);
    if (!parsed) return {{"failure", true}};
    baseUrl = std::move(*parsed);
  }
  const auto url = Url::parse(input, baseUrl ? &*baseUrl : nullptr);
  if (!url) return {{"failure", true}};
  return fields(*url);
}

}  // namespace vaelt::url::testing
