/*
 * Checks the update-key setting in stages: strict base64, UTF-8 text, a parsed minisign public-key
 * file, then the algorithm "Ed". Each stage returns early with a one-line reason prefixed by the
 * setting name, so only the first failure is reported; passing every stage returns an empty value.
 */
#include "tools/pubkey/pubkey_check.hpp"

#include <cstdint>
#include <vector>

#include "lib/base64/base64.hpp"
#include "lib/minisign/minisign.hpp"
#include "lib/utf8/utf8.hpp"

namespace vaelt::pubkeycheck {
namespace {

constexpr std::string_view kSetting = "VAELT_UPDATE_PUBKEY";

// Escapes an algorithm byte for quoting in the message. Printable ASCII other than a quote or
// backslash passes through unchanged; any other byte becomes a lowercase \x pair, so 0x0A gives
// "\x0a".
std::string printable(std::uint8_t byte) {
  if (byte >= 0x20 && byte < 0x7F && byte != '"' && byte != '\\') {
    return std::string(1, static_cast<char>(byte));
  }
  constexpr std::string_view kHex = "0123456789abcdef";
  return std::string("\\x") + kHex[static_cast<std::size_t>(byte >> 4)] +
         kHex[static_cast<std::size_t>(byte & 15)];
}

}  // namespace

std::expected<void, std::string> checkUpdatePubkey(std::string_view text) {
  const std::string setting(kSetting);
  const auto bytes = base64::decode(text);
  if (!bytes) {
    return std::unexpected(setting + " is not strict base64 (" + bytes.error().text() + ")");
  }
  const std::string file(bytes->begin(), bytes->end());
  if (!utf8::decode(file)) {
    return std::unexpected(setting + " does not decode to UTF-8 text");
  }
  const auto key = minisign::decodePublicKey(file);
  if (!key) {
    return std::unexpected(setting + " does not decode to a minisign public-key file (" +
                           std::string(minisign::describe(key.error())) + ")");
  }
  // Only the first two algorithm bytes are compared, and a key that minisign parsed can still be
  // rejected here.
  if (key->algorithm[0] != 'E' || key->algorithm[1] != 'd') {
    return std::unexpected(setting + " holds a key with the algorithm \"" +
                           printable(key->algorithm[0]) + printable(key->algorithm[1]) +
                           "\"; the key must have the algorithm \"Ed\"");
  }
  return {};
}

}  // namespace vaelt::pubkeycheck
