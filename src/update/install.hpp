// The installer hand-over: the verified package becomes an installer in a
// fresh folder under the system's temporary folder, the shell cleans up, the
// installer starts and the process ends.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>

#include "update/download.hpp"
#include "update/package.hpp"
#include "update/update_offer.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// download(), then the installer hand-over with the verified bytes, on the
// worker that verified them. The hand-over ends the process when it
// succeeds; `done` gets its failure, or the download's; an exception in the
// hand-over is its failure too.
void applyUpdate(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
                 std::function<void(std::expected<void, UpdaterError>)> done);

// Returns only with a failure: on success the installer runs and this
// process has ended with status 0.
[[nodiscard]] UpdaterError installPackage(const UpdateOffer& offer,
                                          std::span<const std::uint8_t> packageBytes);

// Starts the prepared installer with the command line for `offer` and ends the
// process with status 0. Returns only when the start fails; the package
// folder is removed then, with everything in it.
[[nodiscard]] UpdaterError startInstaller(const InstallerFile& installer, const UpdateOffer& offer);

}  // namespace vaelt::update
