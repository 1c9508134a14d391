/*
 * Maps a request path to an asset key and the key to a file. assetKeyOf normalises the path,
 * resolveAssetPath tries that key and three fallbacks through the AssetSource, and assetMimeType
 * labels the answering file by its extension.
 */
#include "config/assets/asset_path.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "lib/text/ascii.hpp"
#include "lib/url/percent_encoding.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::config {

std::string assetKeyOf(std::string_view requestPath) {
  if (requestPath.ends_with('/')) requestPath.remove_suffix(1);
  // Decoding comes before splitting, so "a%2Fb" becomes the two components of "/a/b".
  std::string path = utf8::repair(url::percentDecode(requestPath));
  std::string_view rest = path;
  // An empty path, including "/" once its slash is cut, becomes "/index.html".
  if (rest.empty()) {
    rest = "index.html";
  } else if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  }

  std::string key;
  // Example: "/docs/./a//b" leaves "docs/./a//b", whose components docs, ., a, empty and b give
  // "/docs/a/b".
  while (true) {
    const std::size_t end = rest.find_first_of("/\\");
    const std::string_view component = rest.substr(0, end);
    if (!component.empty() && component != ".") {
      key += '/';
      key += component;
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  // A path made only of separators and dots, such as "./", keeps no component and gives "/".
  return key.empty() ? std::string("/") : key;
}

std::expected<ServedAsset, AssetNotFound> resolveAssetPath(const AssetSource& assets,
                                                           std::string_view requestPath) {
  const std::string key = assetKeyOf(requestPath);
  // For "/about" the order is "/about", "/about.html", "/about/index.html", "/index.html"; a
  // stored file that fails to decompress counts as missing, so the next candidate is tried.
  for (std::string candidate :
       {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = assets.get(candidate)) {
      const std::string_view mimeType = assetMimeType(candidate);
      return ServedAsset{std::move(candidate), std::move(*bytes), mimeType};
    }
  }
  return std::unexpected(AssetNotFound{std::string(requestPath)});
}

std::string_view assetMimeType(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kTypes{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/vnd.microsoft.icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  // Only the last component is examined, so a dot in a folder name does not count.
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot);
  const auto* found = std::ranges::find_if(kTypes, [&](const auto& type) {
    // Each extension character is lowered before it is compared with the lowercase table, so
    // ".PNG" gives image/png; equal also checks length, keeping ".js" apart from ".json".
    return std::ranges::equal(type.first, extension,
                              [](char a, char b) { return a == text::asciiLower(b); });
  });
  return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

}  // namespace vaelt::config
