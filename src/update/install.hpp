// The installer hand-over: the verified package becomes an installer in a
// fresh folder under the system's temporary folder, the shell cleans up, the
// installer starts and the process ends.
#pragma once

#include <cstdint>
#include <span>

#include "update/update_offer.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// Returns only with a failure: on success the installer runs and this
// process has ended with status 0.
[[nodiscard]] UpdaterError installPackage(const UpdateOffer& offer,
                                          std::span<const std::uint8_t> packageBytes);

}  // namespace vaelt::update
