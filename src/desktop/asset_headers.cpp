/*
 * Builds the response headers sent with the application's assets. A Content-Security-Policy header
 * comes first, taken from the configured policy; when the policy is structured, script and style
 * hashes are added to it. After that come the configured response headers, in the order of
 * kResponseHeaderNames, with headers that have no value skipped.
 */
#include "desktop/asset_headers.hpp"

#include <map>
#include <string_view>
#include <variant>

namespace vaelt::desktop {
namespace {

// The separator goes only between parts, so an empty list gives an empty string.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out.append(separator);
    out.append(part);
  }
  return out;
}

std::string policyText(const config::ContentSecurityPolicy& policy,
                       const std::vector<config::ScriptHash>& hashes) {
  // A policy given as text is sent unchanged, and the hashes are not added to it.
  if (const auto* text = std::get_if<std::string>(&policy)) return *text;
  const auto& directives = std::get<1>(policy);
  // Directives collect in a map ordered by name, so they are written sorted by name, and a hash
  // for an existing directive extends its source list.
  std::map<std::string, std::vector<std::string>, std::less<>> sources;
  for (const auto& [name, value] : directives) {
    if (const auto* one = std::get_if<std::string>(&value)) {
      sources[name].push_back(*one);
    } else {
      const auto& many = std::get<std::vector<std::string>>(value);
      sources[name].insert(sources[name].end(), many.begin(), many.end());
    }
  }
  for (const auto& hash : hashes) {
    const char* directive =
        hash.kind == config::ScriptHashKind::kScript ? "script-src" : "style-src";
    // A hash "sha256-abc" of kind kScript adds the source "'sha256-abc'" to script-src, and
    // creates that directive if it was not configured.
    sources[directive].push_back("'" + std::string(hash.hash) + "'");
  }
  std::vector<std::string> parts;
  for (const auto& [name, values] : sources) {
    // A directive with no sources is written as its bare name. Otherwise the name is followed by
    // its sources separated by spaces, for example "script-src 'self' 'sha256-abc'".
    parts.push_back(values.empty() ? name : name + " " + joined(values, " "));
  }
  return joined(parts, "; ");
}

std::string headerText(const config::HeaderValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return *text;
  // A list value is joined with ", ". A map value becomes "key text" pairs joined with "; " in key
  // order.
  if (const auto* list = std::get_if<std::vector<std::string>>(&value)) return joined(*list, ", ");
  std::vector<std::string> pairs;
  for (const auto& [key, text] : std::get<std::map<std::string, std::string>>(value)) {
    pairs.push_back(key + " " + text);
  }
  return joined(pairs, "; ");
}

}  // namespace

HeaderList assetResponseHeaders(const config::AppConfig& config,
                                const std::vector<config::ScriptHash>& hashes) {
  HeaderList headers;
  if (config.contentSecurityPolicy) {
    headers.emplace_back("Content-Security-Policy",
                         policyText(*config.contentSecurityPolicy, hashes));
  }
  if (config.responseHeaders) {
    // Names and values share indexes, so each header is named by its position in
    // kResponseHeaderNames.
    for (std::size_t i = 0; i < config::kResponseHeaderNames.size(); ++i) {
      if (const auto& value = config.responseHeaders->values[i]) {
        headers.emplace_back(std::string(config::kResponseHeaderNames[i]), headerText(*value));
      }
    }
  }
  return headers;
}

}  // namespace vaelt::desktop
