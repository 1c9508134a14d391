// Proof that the vendor signed exactly these package bytes (and, where the
// signature says so, exactly the announced version), before anything of the
// package touches the disk.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "update/updater_error.hpp"

namespace vaelt::update {

// Strict base64 (padding required, no other character), then UTF-8.
std::expected<std::string, UpdaterError> base64ToText(std::string_view text);

// The first "version:" field of the trusted comment must name the announced
// version; without one, only `requireSignedVersion` makes it a failure.
std::expected<void, UpdaterError> checkSignedVersion(std::string_view trustedComment,
                                                     std::string_view announcedVersion,
                                                     bool requireSignedVersion);

// `signature` and `pubkey` are the base64 texts of a minisign signature file
// and public-key file.
std::expected<void, UpdaterError> verifyPackageSignature(std::span<const std::uint8_t> packageBytes,
                                                         std::string_view signature,
                                                         std::string_view pubkey,
                                                         std::string_view announcedVersion,
                                                         bool requireSignedVersion);

}  // namespace vaelt::update
