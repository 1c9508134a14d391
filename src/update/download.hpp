// The package download: the offered package fetched whole into memory and
// proven with the configured public key before anything of it reaches the
// disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/buffer/byte_buffer.hpp"
#include "update/update_offer.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// The largest package the download takes; a package of this program is tens
// of MiB. An answer announcing a longer body fails before any of it is read,
// and one that sends more fails as soon as it does: a body error, with
// nothing kept.
inline constexpr std::uint64_t kPackageBodyLimit = std::uint64_t{512} << 20;

// Called for each received piece of the package: its length and the length
// the answer announced, if it announced a usable one.
using ChunkCallback =
    std::function<void(std::size_t chunkLength, std::optional<std::uint64_t> announcedLength)>;
// Called once when the whole body has arrived.
using FinishedCallback = std::function<void()>;

// The "Content-Length" value as a length: decimal digits, optionally led by
// one "+", that fit in 64 bits; nothing else.
std::optional<std::uint64_t> announcedLength(std::string_view contentLength);

// "Download request failed with status: 404 Not Found", or the code and
// "<unknown status code>" for a code without a standard reason phrase.
std::string downloadStatusText(int status);

// Fetches the offer's package and verifies its signature; hands the verified
// bytes, or the failure, to `done` once, on a worker thread of the run time.
// No thread waits for the network meanwhile. An exception inside the
// download (memory that ran out, say) is its failure (failureOfException).
// `offer` must stay alive until `done` is called, and is not touched after.
void download(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
              std::function<void(std::expected<buffer::ByteBuffer, UpdaterError>)> done);

}  // namespace vaelt::update
