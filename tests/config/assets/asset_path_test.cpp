/*
 * Tests request-path handling for assets. assetKeyOf turns a raw request path into a table key by
 * percent-decoding it, replacing invalid UTF-8 and normalising separators and components.
 * resolveAssetPath looks that key up in a table, tries page fallbacks, and finally serves the
 * loading page. assetMimeType picks a type from the last component's extension. Both the fixture
 * table and the compiled table are used, with file contents read from disk as the expected bytes.
 */
#include "config/assets/asset_path.hpp"

#include <gtest/gtest.h>

#include "fixture_table.hpp"

namespace vaelt::config {
namespace {

TEST(AssetKey, FollowsTheRequestPathRules) {
  struct Case {
    std::string_view path;
    std::string_view key;
  };
  // Worked traces: in "/%%41" the first "%" is not followed by two hex digits, so it stays, and
  // then "%41" decodes to "A". "/%2e%2E/x" decodes to "/../x" before splitting, so ".." survives
  // as a component, while "/%2e/x" yields a "." that is then dropped.
  const Case cases[] = {
      // The root and the empty path name the loading page.
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index", "/index"},
      {"/index.html", "/index.html"},
      {"index.html", "/index.html"},
      // One trailing "/" goes; empty and "." components are dropped.
      {"/docs/", "/docs"},
      {"/docs//", "/docs"},
      {"//", "/"},
      {"/a//b/./c/.", "/a/b/c"},
      {"/./", "/"},
      // ".." stays a component: nothing is resolved against the table.
      {"/a/../b", "/a/../b"},
      {"/..", "/.."},
      // A backslash separates components like "/".
      {"/styles\\site.css", "/styles/site.css"},
      {"\\a\\\\b\\", "/a/b"},
      // Escapes are decoded before the path is split.
      {"/%61pp.js", "/app.js"},
      {"/a%2Fb", "/a/b"},
      {"/a%5cb", "/a/b"},
      {"/%2e%2E/x", "/../x"},
      {"/%2e/x", "/x"},
      {"/a%20b", "/a b"},
      {"/%E3%83%9A%E3%83%BC%E3%82%B8", "/ページ"},
      {"/ページ", "/ページ"},
      // A "%" without two hex digits stands for itself.
      {"/%zz", "/%zz"},
      {"/100%", "/100%"},
      {"/%4", "/%4"},
      {"/%%41", "/%A"},
      // Bytes that are not UTF-8 become U+FFFD, one per maximal bad sequence.
      {"/%FF", "/\uFFFD"},
      {"/\xFF", "/\uFFFD"},
      {"/%E3%83", "/\uFFFD"},
      {"/%E3%83x", "/\uFFFDx"},
      {"/%C0%AF", "/\uFFFD\uFFFD"},
      {"/%ED%A0%80", "/\uFFFD\uFFFD\uFFFD"},           // an encoded surrogate
      {"/%F4%90%80%80", "/\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"/%F0%9F%98%80", "/\U0001F600"},
  };
  // The input path is streamed into the failure message so a failing case shows which path
  // produced it.
  for (const auto& c : cases) EXPECT_EQ(assetKeyOf(c.path), c.key) << "path \"" << c.path << "\"";
}

TEST(ResolveAssetPath, FallsBackToPagesAndThenToTheLoadingPage) {
  const AssetTable table = fixtureAssetTable();
  const auto files = testing_fixture::files();
  struct Case {
    std::string_view path;
    std::string_view key;
    std::string_view mimeType;
  };
  const Case cases[] = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index", "/index.html", "text/html"},
      {"/about", "/about.html", "text/html"},
      {"/about/", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/docs/guide", "/docs/guide.html", "text/html"},
      {"/app.js", "/app.js", "text/javascript"},
      {"/styles\\site.css", "/styles/site.css", "text/css"},
      {"/styles/./site.css", "/styles/site.css", "text/css"},
      {"/%E3%83%9A%E3%83%BC%E3%82%B8/%E5%90%8D%E5%89%8D.txt", "/ページ/名前.txt", "text/plain"},
      {"/empty.txt", "/empty.txt", "text/plain"},
      {"/docs/../app.js", "/index.html", "text/html"},
      {"/missing.png", "/index.html", "text/html"},
      {"/APP.JS", "/index.html", "text/html"},
      {"/%FF", "/index.html", "text/html"},
  };
  for (const auto& c : cases) {
    const auto served = resolveAssetPath(table, c.path);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->mimeType, c.mimeType) << c.path;
    // The fixture files are read raw from disk, so this checks that the served bytes are the
    // decoded contents and not what the table stores.
    EXPECT_EQ(served->bytes, files.at(std::string(c.key))) << c.path;
  }
}

// The compiled table holds only "/index.html", so every path falls back to it, including "/%00",
// which decodes to a NUL byte.
TEST(ResolveAssetPath, TheCompiledTableAnswersEveryPathWithTheLoadingPage) {
  const AssetTable table = compiledAssetTable();
  const auto page = table.get("/index.html");
  for (const char* path : {"/", "/index", "/index.html", "/dashboard", "/a/b/c.js", "/%00"}) {
    const auto served = resolveAssetPath(table, path);
    ASSERT_TRUE(served.has_value()) << path;
    EXPECT_EQ(served->key, "/index.html");
    EXPECT_EQ(served->bytes, page);
  }
}

TEST(ResolveAssetPath, ATableWithoutTheLoadingPageCannotAnswer) {
  // Both maps are empty and there are no global hashes, so even the loading page is missing.
  const AssetTable empty(AssetFileMap{}, {}, PageScriptHashMap{});
  const auto served = resolveAssetPath(empty, "/docs/%41");
  ASSERT_FALSE(served.has_value());
  // The error keeps the request path as given, not its decoded key "/docs/A".
  EXPECT_EQ(served.error().path, "/docs/%41");
}

TEST(AssetMimeType, GoesByTheLastComponentsExtension) {
  struct Case {
    std::string_view key;
    std::string_view mimeType;
  };
  // Only the last component's extension counts. "/a.b/readme" has none, "/archive.tar.gz" ends in
  // ".gz" and gets no known type, "/PAGE.HTM" shows that matching ignores case, and "/" has no
  // component at all.
  const Case cases[] = {
      {"/index.html", "text/html"},
      {"/PAGE.HTM", "text/html"},
      {"/a/app.mjs", "text/javascript"},
      {"/data.json", "application/json"},
      {"/logo.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/a.b/readme", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
      {"/", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(assetMimeType(c.key), c.mimeType) << c.key;
}

}  // namespace
}  // namespace vaelt::config
