// The build's check of the compiled-in update key. The key is only ever used
// to verify a downloaded update, so a broken one would surface as a failed
// update on every user's machine; the build refuses it instead.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace vaelt::pubkeycheck {

// Nothing when `text` is, exactly, the base64 of a minisign public-key file
// (UTF-8 text) whose key record has the algorithm "Ed"; otherwise a one-line
// reason naming the setting.
std::expected<void, std::string> checkUpdatePubkey(std::string_view text);

}  // namespace vaelt::pubkeycheck
