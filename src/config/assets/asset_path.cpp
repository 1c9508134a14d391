#include "config/assets/asset_path.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <utility>

namespace vaelt::config {
namespace {

std::optional<unsigned> hexValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return std::nullopt;
}

// A "%" not followed by two hex digits stands for itself.
std::string percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const auto high = hexValue(text[i + 1]);
      const auto low = hexValue(text[i + 2]);
      if (high && low) {
        out += static_cast<char>((*high << 4) | *low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// UTF-8 decoding that replaces each maximal invalid subsequence by U+FFFD,
// as the WHATWG Encoding Standard's decoder does.
std::string replaceInvalidUtf8(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    std::size_t needed = 0;
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead <= 0x7F) {
      out += bytes[i++];
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      if (lead == 0xE0) lower = 0xA0;
      if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      if (lead == 0xF0) lower = 0x90;
      if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t seen = 0;
    while (seen < needed && i + 1 + seen < bytes.size()) {
      const auto next = static_cast<unsigned char>(bytes[i + 1 + seen]);
      if (next < lower || next > upper) break;
      lower = 0x80;
      upper = 0xBF;
      ++seen;
    }
    if (seen == needed) {
      out += bytes.substr(i, needed + 1);
    } else {
      out += kReplacement;  // the byte that broke the sequence starts anew
    }
    i += seen + 1;
  }
  return out;
}

}  // namespace

std::string assetKeyOf(std::string_view requestPath) {
  if (requestPath.ends_with('/')) requestPath.remove_suffix(1);
  std::string path = replaceInvalidUtf8(percentDecode(requestPath));
  std::string_view rest = path;
  if (rest.empty()) {
    rest = "index.html";
  } else if (rest.starts_with('/')) {
    rest.remove_prefix(1);
  }

  std::string key;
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
  return key.empty() ? std::string("/") : key;
}

std::expected<ServedAsset, AssetNotFound> resolveAssetPath(const AssetSource& assets,
                                                           std::string_view requestPath) {
  const std::string key = assetKeyOf(requestPath);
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
  const std::size_t slash = key.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  const std::string_view extension = name.substr(dot);
  const auto* found = std::ranges::find_if(kTypes, [&](const auto& type) {
    return std::ranges::equal(type.first, extension, [](char a, char b) {
      return a == (b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
    });
  });
  return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

}  // namespace vaelt::config
