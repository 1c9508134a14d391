#include "lib/url/credentials.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "lib/text/ascii.hpp"

namespace vaelt::url {
namespace {

// The parser drops these wherever they stand, so they may split any part.
bool isDropped(char c) { return c == '\t' || c == '\n' || c == '\r'; }

bool isSchemeCharacter(char c) {
  return text::isAsciiAlphanumeric(c) || c == '+' || c == '-' || c == '.' || isDropped(c);
}

bool isSlash(char c) { return c == '/' || c == '\\'; }

// The schemes whose authority follows any run of slashes, either way round,
// or none at all, and ends at a backslash too.
bool isSpecial(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial{"http", "https", "ws",
                                                            "wss",  "ftp",   "file"};
  return std::ranges::find(kSpecial, scheme) != kSpecial.end();
}

struct Authority {
  std::size_t start;
  bool special;
};

// Where the authority would start if `text` were a URL, or none when it
// would have none: a scheme other than the special ones, or no scheme, has
// one only after "//".
std::optional<Authority> authorityOf(std::string_view text) {
  std::size_t at = 0;
  // Blanks and controls before a URL are no part of it.
  while (at < text.size() && static_cast<unsigned char>(text[at]) <= 0x20) ++at;
  std::string scheme;
  std::size_t end = at;
  if (end < text.size() && text::isAsciiAlpha(text[end])) {
    for (; end < text.size() && isSchemeCharacter(text[end]); ++end) {
      if (!isDropped(text[end])) scheme += text::asciiLower(text[end]);
    }
  }
  if (end < text.size() && text[end] == ':') {
    at = end + 1;
  } else {
    scheme.clear();
  }
  if (isSpecial(scheme)) {
    while (at < text.size() && (isSlash(text[at]) || isDropped(text[at]))) ++at;
    return Authority{at, true};
  }
  if (text.substr(at, 2) != "//") return std::nullopt;
  return Authority{at + 2, false};
}

}  // namespace

std::string withoutCredentials(std::string_view text) {
  std::string shown(text);
  const auto authority = authorityOf(text);
  if (!authority) return shown;
  const std::size_t start = authority->start;
  const std::size_t end =
      std::min(text.find_first_of(authority->special ? "/\\?#" : "/?#", start), text.size());
  const std::size_t at = text.substr(start, end - start).rfind('@');
  if (at != std::string_view::npos) shown.erase(start, at + 1);
  return shown;
}

}  // namespace vaelt::url
