/*
 * Checks assetResponseHeaders: a default config gives no headers. With a policy,
 * Content-Security-Policy comes first, with script hashes added to script-src and style hashes put
 * in a new style-src directive, followed by the configured headers.
 */
#include "desktop/asset_headers.hpp"

#include <gtest/gtest.h>

namespace vaelt::desktop {
namespace {

TEST(AssetHeaders, NothingWithoutAPolicyOrHeaders) {
  EXPECT_TRUE(assetResponseHeaders(config::AppConfig{}, {}).empty());
}

TEST(AssetHeaders, APolicyGetsThePageHashesAndHeadersFollowInTheirOrder) {
  config::AppConfig configured;
  configured.contentSecurityPolicy = std::map<std::string, config::PolicySources, std::less<>>{
      {"default-src", std::string("'self'")},
      {"script-src", std::vector<std::string>{"'self'", "https://cdn.example"}}};
  configured.responseHeaders.emplace();
  // Headers come out in the order of these numeric indexes, so 2 precedes 11 whatever order they
  // were set in.
  configured.responseHeaders->values[11] = config::HeaderValue(std::string("nosniff"));
  // A header given as a list is written joined with ", ".
  configured.responseHeaders->values[2] =
      config::HeaderValue(std::vector<std::string>{"GET", "POST"});
  const std::vector<config::ScriptHash> hashes = {{config::ScriptHashKind::kScript, "sha256-abc"},
                                                  {config::ScriptHashKind::kStyle, "sha256-def"}};

  EXPECT_EQ(assetResponseHeaders(configured, hashes),
            (HeaderList{{"Content-Security-Policy",
                         "default-src 'self'; script-src 'self' https://cdn.example 'sha256-abc'; "
                         "style-src 'sha256-def'"},
                        {"Access-Control-Allow-Methods", "GET, POST"},
                        {"X-Content-Type-Options", "nosniff"}}));

  // A policy given as a single string is sent verbatim, with no hashes added.
  configured.contentSecurityPolicy = std::string("default-src 'none'");
  EXPECT_EQ(assetResponseHeaders(configured, hashes).front().second, "default-src 'none'");
}

}  // namespace
}  // namespace vaelt::desktop
