#include "update/download.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "lib/http/client.hpp"
#include "runtime/runtime.hpp"
#include "update/request.hpp"
#include "update/signature.hpp"

namespace vaelt::update {
namespace {

// The download as it arrives on the client's event thread.
struct Transfer {
  const UpdateOffer& offer;
  ChunkCallback onChunk;
  FinishedCallback onFinished;
  std::function<void(std::expected<buffer::ByteBuffer, UpdaterError>)> done;
  std::optional<std::uint64_t> announced;
  buffer::ByteBuffer packageBytes;

  void finish(std::expected<buffer::ByteBuffer, UpdaterError> outcome) {
    // Whatever arrived of a package that failed goes now, not with the last
    // reference to the transfer.
    if (!outcome) packageBytes = buffer::ByteBuffer();
    auto take = std::move(done);
    take(std::move(outcome));
  }
};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::optional<std::uint64_t> announcedLength(std::string_view contentLength) {
  return http::parseContentLength(contentLength);
}

std::string downloadStatusText(int status) {
  const std::string_view phrase = http::reasonPhrase(status);
  return "Download request failed with status: " + std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

void download(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
              std::function<void(std::expected<buffer::ByteBuffer, UpdaterError>)> done) {
  auto transfer = std::make_shared<Transfer>(Transfer{.offer = offer,
                                                      .onChunk = std::move(onChunk),
                                                      .onFinished = std::move(onFinished),
                                                      .done = std::move(done),
                                                      .announced = std::nullopt,
                                                      .packageBytes = {}});
  http::get(updateRequest(std::string(offer.downloadUrl.href()), "application/octet-stream", offer),
            http::Handlers{
                // A failed answer's body is never read.
                .onHead =
                    [transfer](const http::ResponseHead& head) {
                      if (!isSuccess(head.status)) return false;
                      if (const auto length = head.header("Content-Length")) {
                        transfer->announced = announcedLength(*length);
                      }
                      return true;
                    },
                // Out of memory for the next piece aborts the transfer as a body
                // error.
                .onChunk =
                    [transfer](std::span<const std::uint8_t> bytes) {
                      if (!transfer->packageBytes.append(bytes)) return false;
                      if (transfer->onChunk) transfer->onChunk(bytes.size(), transfer->announced);
                      return true;
                    },
                .onDone =
                    [transfer](std::expected<http::ResponseHead, http::Error> result) {
                      std::optional<UpdaterError> failure;
                      if (!result) {
                        failure = error::HttpClientFailure{std::move(result.error())};
                      } else if (!isSuccess(result->status)) {
                        failure = error::DownloadStatus{downloadStatusText(result->status)};
                      } else if (transfer->onFinished) {
                        transfer->onFinished();
                      }
                      // The signature check, and whatever the caller does next, is
                      // work for a worker, not for the thread that drives every
                      // transfer.
                      runtime::Runtime::global().spawn([transfer, failure] {
                        if (failure) return transfer->finish(std::unexpected(*failure));
                        const UpdateOffer& offered = transfer->offer;
                        auto verified = verifyPackageSignature(
                            transfer->packageBytes.bytes(), offered.signature,
                            offered.settings.pubkey, offered.version,
                            offered.settings.requireSignedVersion);
                        if (!verified)
                          return transfer->finish(std::unexpected(std::move(verified.error())));
                        transfer->finish(std::move(transfer->packageBytes));
                      });
                    },
            });
}

}  // namespace vaelt::update
