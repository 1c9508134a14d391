#include "lib/url/credentials.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace vaelt::url {
namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The parser drops these wherever they stand, so they may split any part.
bool isDropped(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool isSchemeCharacter(char c) {
  return isAsciiAlpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' ||
         isDropped(c);
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The schemes whose authority follows any run of slashes, either way round,
// or none at all.
bool isSpecial(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws",
                                                            "wss",  "ftp",   "file"};
  return std::ranges::find(kSpecial, scheme) != kSpecial.end();
}

// Where the authority would start if `text` were a URL, or none when it
// would have none: a scheme other than the special ones, or no scheme, has
// one only after "//".
std::optional<std::size_t> authorityStart(std::string_view text) {
  std::size_t at = 0;
  // Blanks and controls before a URL are no part of it.
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20) ++at;
  std::string scheme;
  std::size_t end = at;
  if (end < text.size() && isAsciiAlpha(text[end])) {
    for (; end < text.size() && isSchemeCharacter(text[end]); ++end) {
      if (!isDropped(text[end])) scheme += static_cast<char>(text[end] | 0x20);
    }
  }
  if (end < text.size() && text[end] == ':') {
    at = end + 1;
  } else {
    scheme.clear();
  }
  if (isSpecial(scheme)) {
    while (at < text.size() && (isSlash(text[at]) || isDropped(text[at]))) ++at;
    return at;
  }
  if (text.substr(at, 2) != "//") return std::nullopt;
  return at + 2;
}

}  // namespace

std::string withoutCredentials(std::string_view text) {
  std::string shown(text);
  const auto start = authorityStart(text);
  if (!start) return shown;
  const std::size_t end = std::min(text.find_first_of("/\\?#", *start), text.size());
  const std::size_t at = text.substr(*start, end - *start).rfind('@');
  if (at != std::string_view::npos) shown.erase(*start, at + 1);
  return shown;
}

}  // namespace vaelt::url
