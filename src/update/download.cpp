/*
 * Fetches the offered package into one in-memory buffer and proves its signature before handing it
 * on. PackageDownload sends one request from start, takes a body only after a 2xx head, and
 * appends each piece to packageBytes_ while reporting progress. In decide it turns the result into
 * either the verified buffer or an updater error. download builds that object and starts it.
 */
#include "update/download.hpp"

#include <memory>
#include <utility>

#include "lib/http/client.hpp"
#include "update/exception_failure.hpp"
#include "update/request.hpp"
#include "update/road_request.hpp"
#include "update/signature.hpp"

namespace vaelt::update {
namespace {

bool isSuccess(int status) { return status >= 200 && status <= 299; }

using DownloadOutcome = std::expected<buffer::ByteBuffer, UpdaterError>;

// The package as it arrives, then proven.
class PackageDownload : public RoadRequest<PackageDownload, DownloadOutcome> {
 public:
  PackageDownload(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
                  std::function<void(DownloadOutcome)> done) noexcept
      : RoadRequest(std::move(done)),
        offer_(offer),
        onChunk_(std::move(onChunk)),
        onFinished_(std::move(onFinished)) {}

  void start() {
    guarded([this] {
      send(updateRequest(offer_.request, std::string(offer_.downloadUrl.href()),
                         "application/octet-stream", kPackageBodyLimit));
    });
  }

  // A failed answer's body is never read.
  bool takesBody(const http::ResponseHead& head) {
    if (!isSuccess(head.status)) return false;
    // announced_ stays empty when the header is absent or not a usable length, so every chunk
    // callback then reports no total.
    if (const auto length = head.header("Content-Length")) announced_ = announcedLength(*length);
    return true;
  }

  // Out of memory for the next piece aborts the transfer as a body error.
  bool keeps(std::span<const std::uint8_t> bytes) {
    if (!packageBytes_.append(bytes)) return false;
    if (onChunk_) onChunk_(bytes.size(), announced_);
    return true;
  }

  // The verified bytes, or why not.
  void decide(const std::expected<http::ResponseHead, http::Error>& result) {
    if (!result) return finish(std::unexpected(error::HttpClientFailure{result.error()}));
    // A non-2xx head refused its body in takesBody, so nothing was kept; a 404 ends as "Download
    // request failed with status: 404 Not Found".
    if (!isSuccess(result->status)) {
      return finish(std::unexpected(error::DownloadStatus{downloadStatusText(result->status)}));
    }
    // Fires before verification, so a caller is told the body is complete even when the signature
    // check below then fails.
    if (onFinished_) onFinished_();
    auto checked =
        verifyPackageSignature(packageBytes_.bytes(), offer_.signature, offer_.settings.pubkey,
                               offer_.version, offer_.settings.requireSignedVersion);
    if (!checked) return finish(std::unexpected(std::move(checked.error())));
    // The buffer is moved out, so the object no longer holds the package once it reaches `done`.
    finish(std::move(packageBytes_));
  }

  void finish(DownloadOutcome outcome) {
    // Whatever arrived of a package that failed goes now, not with the last
    // reference to the download.
    if (!outcome) packageBytes_ = buffer::ByteBuffer();
    // Clearing comes first so a failed package's memory is released before the outcome is passed
    // on.
    RoadRequest::finish(std::move(outcome));
  }

 private:
  const UpdateOffer& offer_;
  ChunkCallback onChunk_;
  FinishedCallback onFinished_;
  std::optional<std::uint64_t> announced_;
  buffer::ByteBuffer packageBytes_;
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

void download(const UpdateOffer& offer, ChunkCallback onChunk, FinishedCallback onFinished,
              std::function<void(std::expected<buffer::ByteBuffer, UpdaterError>)> done) {
  std::shared_ptr<PackageDownload> run;
  // Only construction is guarded here; once the object exists, `done` belongs to it and must not
  // be called from this function.
  try {
    run = std::make_shared<PackageDownload>(offer, std::move(onChunk), std::move(onFinished),
                                            std::move(done));
  } catch (...) {
    // Nothing was made, so `done` was not taken.
    return done(std::unexpected(failureOfException(std::current_exception())));
  }
  run->start();
}

}  // namespace vaelt::update
