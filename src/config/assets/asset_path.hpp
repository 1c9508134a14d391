// How a request to the shell's own asset scheme finds its file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "config/assets/asset_table.hpp"

namespace vaelt::config {

// The key a request path names: one trailing "/" removed; percent-decoded,
// byte sequences that are not UTF-8 becoming U+FFFD; empty meaning
// "index.html"; split at "/" and "\" with empty and "." components dropped
// (".." stays a component of its own); "/" before each component.
std::string assetKeyOf(std::string_view requestPath);

struct ServedAsset {
  std::string key;  // the key whose file answers
  std::vector<std::uint8_t> bytes;
  std::string_view mimeType;
};

struct AssetNotFound {
  std::string path;  // the request path as given
};

// The file that answers `requestPath` (the path of the request address, as
// it appears in the address, without query or fragment): the first of the
// path's key, the key followed by ".html", the key followed by "/index.html"
// and "/index.html" whose file decompresses. So the root, "/index", and every
// unknown path get the loading page.
std::expected<ServedAsset, AssetNotFound> resolveAssetPath(const AssetSource& assets,
                                                           std::string_view requestPath);

// The media type of a key by its extension; "application/octet-stream" when
// the extension is unknown.
std::string_view assetMimeType(std::string_view key);

}  // namespace vaelt::config
