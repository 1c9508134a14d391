#include "update/download.hpp"

#include <limits>
#include <memory>
#include <utility>

#include "lib/http/client.hpp"
#include "update/exception_failure.hpp"
#include "update/request.hpp"
#include "update/signature.hpp"

namespace vaelt::update {
namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// The download as it arrives on the client's event thread.
struct Transfer {
  explicit Transfer(const UpdateOffer& offered) : offer(offered) {}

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
    done = nullptr;
    take(std::move(outcome));
  }

  // The download's outcome once the transfer has ended: the verified bytes,
  // or why not. An exception on the way (in the check of the signature,
  // say) is its failure.
  std::expected<buffer::ByteBuffer, UpdaterError> verified(
      const std::expected<http::ResponseHead, http::Error>& result) {
    try {
      if (!result) return std::unexpected(error::HttpClientFailure{result.error()});
      if (!isSuccess(result->status)) {
        return std::unexpected(error::DownloadStatus{downloadStatusText(result->status)});
      }
      if (onFinished) onFinished();
      auto checked = verifyPackageSignature(packageBytes.bytes(), offer.signature,
                                            offer.settings.pubkey, offer.version,
                                            offer.settings.requireSignedVersion);
      if (!checked) return std::unexpected(std::move(checked.error()));
    } catch (...) {
      return std::unexpected(failureOfException(std::current_exception()));
    }
    return std::move(packageBytes);
  }
};

}  // namespace

std::optional<std::uint64_t> announcedLength(std::string_view contentLength) {
  return http::parseContentLength(contentLength);
}

std::string downloadStatusText(int status) {
  const std::string_view phrase = http::reasonPhrase(status);
  return "Download request failed with status: " + std::to_string(status) + " " +
         (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

namespace {

// Sends the request of `transfer`, whose outcome goes to its `done`.
void start(const std::shared_ptr<Transfer>& transfer) {
  const UpdateOffer& offer = transfer->offer;
  http::Request request = updateRequest(std::string(offer.downloadUrl.href()),
                                        "application/octet-stream", kPackageBodyLimit, offer);

  http::get(std::move(request),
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
                // Reading the outcome, the signature check and whatever the
                // caller does next are work for a worker, not for the thread
                // that drives every transfer, which must not throw either.
                .onDone =
                    [transfer](std::expected<http::ResponseHead, http::Error> result) {
                      spawnOrFail(
                          [transfer, result = std::move(result)] {
                            transfer->finish(transfer->verified(result));
                          },
                          [transfer](UpdaterError failure) {
                            transfer->finish(std::unexpected(std::move(failure)));
                          });
                    },
            });
}

}  // namespace

void download(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
              std::function<void(std::expected<buffer::ByteBuffer, UpdaterError>)> done) {
  std::shared_ptr<Transfer> transfer;
  try {
    transfer = std::make_shared<Transfer>(offer);
  } catch (...) {
    return done(std::unexpected(failureOfException(std::current_exception())));
  }
  transfer->onChunk = std::move(onChunk);
  transfer->onFinished = std::move(onFinished);
  transfer->done = std::move(done);
  try {
    start(transfer);
  } catch (...) {
    // The request was never sent.
    transfer->finish(std::unexpected(failureOfException(std::current_exception())));
  }
}

}  // namespace vaelt::update
