#include "update/check.hpp"

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "lib/url/percent_encoding.hpp"
#include "update/exception_failure.hpp"
#include "update/request.hpp"
#include "update/road_request.hpp"

namespace vaelt::update {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One run of the check: the endpoints in turn, the answer of the one asked
// now, the error kept from the last one that failed, and the outcome once
// decided.
class CheckRun : public RoadRequest<CheckRun, CheckOutcome> {
 public:
  CheckRun(const Updater& updater, std::function<void(CheckOutcome)> done) noexcept
      : RoadRequest(std::move(done)), updater_(updater) {}

  void start() {
    guarded([this] {
      versionText_ = versionText(updater_.currentVersion);
      bundleWord_ = bundleWord(updater_.bundleType);
      tryNextEndpoint();
    });
  }

  // Only a success other than 204 has a body worth reading.
  bool takesBody(const http::ResponseHead& head) {
    headSeen_ = true;
    return head.status >= 200 && head.status <= 299 && head.status != 204;
  }

  bool keeps(std::span<const std::uint8_t> bytes) {
    try {
      body_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      return true;
    } catch (const std::bad_alloc&) {
      return false;
    }
  }

  void decide(const std::expected<http::ResponseHead, http::Error>& result) {
    if (!result) {
      // A client that cannot be set up ends the check, and so does a
      // success whose body could not be read to its end (broken off, or
      // longer than any manifest): that body cannot be decoded. No answer
      // at all only counts against this endpoint.
      if (headSeen_) {
        return finish(std::unexpected(error::HttpClientFailure{
            http::Error{.kind = http::Error::Kind::Decode, .url = result.error().url}}));
      }
      if (result.error().kind == http::Error::Kind::Builder) {
        return finish(std::unexpected(error::HttpClientFailure{result.error()}));
      }
      kept_ = error::HttpClientFailure{result.error()};
      return tryNextEndpoint();
    }
    const http::ResponseHead& head = *result;
    if (head.status < 200 || head.status > 299) return tryNextEndpoint();
    if (head.status == 204) return finish(std::nullopt);

    auto manifest = readManifest(body_);
    if (!manifest && manifest.error().notJson) {
      body_ = {};
      return finish(std::unexpected(error::HttpClientFailure{
          http::Error{.kind = http::Error::Kind::Decode, .url = head.url}}));
    }
    if (!manifest) {
      body_ = {};
      kept_ = error::ManifestShape{std::move(manifest.error().error)};
      return tryNextEndpoint();
    }
    finish(offerFor(updater_, *manifest, std::move(body_)));
  }

 private:
  void tryNextEndpoint() {
    if (next_ == updater_.endpoints.size()) {
      if (kept_) return finish(std::unexpected(std::move(*kept_)));
      return finish(std::unexpected(error::NoRelease{}));
    }
    const url::Url& endpoint = updater_.endpoints[next_++];
    auto url = templatedUrl(endpoint, versionText_, updater_.target, updater_.arch, bundleWord_);
    if (!url) return finish(std::unexpected(std::move(url.error())));

    headSeen_ = false;
    body_ = {};
    http::Request request = updateRequest(updater_.request, std::string(url->href()),
                                          "application/json", kManifestBodyLimit);
    // The https rule of the endpoints holds on every hop: a manifest read
    // over plain http could come from anyone on the way. The download needs
    // no such rule, since the signature guards the package's bytes.
    request.httpsRedirectsOnly = !updater_.settings.dangerousInsecureTransportProtocol;
    send(std::move(request));
  }

  const Updater& updater_;
  std::string versionText_;
  std::string bundleWord_;
  std::size_t next_ = 0;
  std::optional<UpdaterError> kept_;
  bool headSeen_ = false;
  std::string body_;
};

}  // namespace

std::string versionText(const semver::Version& version) {
  // The C0 controls, "+" and every byte from 0x7F up.
  static constexpr url::EncodeSet kVersionSet{url::kC0ControlSet, "+"};
  std::string text;
  url::appendEncoded(text, version.text(), kVersionSet);
  return text;
}

std::expected<url::Url, UpdaterError> templatedUrl(const url::Url& endpoint,
                                                   std::string_view versionText,
                                                   std::string_view target, std::string_view arch,
                                                   std::string_view bundleWord) {
  std::string text(endpoint.href());
  const std::array<std::pair<std::string_view, std::string_view>, 8> replacements{{
      {"%7B%7Bcurrent_version%7D%7D", versionText},
      {"%7B%7Btarget%7D%7D", target},
      {"%7B%7Barch%7D%7D", arch},
      {"%7B%7Bbundle_type%7D%7D", bundleWord},
      {"{{current_version}}", versionText},
      {"{{target}}", target},
      {"{{arch}}", arch},
      {"{{bundle_type}}", bundleWord},
  }};
  for (const auto& [placeholder, value] : replacements) replaceAll(text, placeholder, value);
  auto parsed = url::Url::parse(text);
  if (!parsed) return std::unexpected(error::BadUrl{parsed.error()});
  return std::move(*parsed);
}

CheckOutcome offerFor(const Updater& updater, const UpdateManifest& manifest, std::string rawJson) {
  const semver::Version& announced = manifest.version;
  const bool due = updater.versionRule ? updater.versionRule(updater.currentVersion, announced)
                                       : announced > updater.currentVersion;
  std::optional<std::string_view> bundle;
  if (updater.bundleType) bundle = *updater.bundleType;
  auto entry = choosePlatformEntry(manifest, platformKeys(updater.target, updater.arch, bundle));
  if (!entry) return std::unexpected(std::move(entry.error()));
  if (!due) return std::nullopt;
  return UpdateOffer{
      .version = announced.text(),
      .target = updater.target,
      .downloadUrl = std::move(entry->url),
      .signature = std::move(entry->signature),
      .extractPath = updater.extractPath,
      .settings = updater.settings,
      .appName = updater.appName,
      .installerArgs = updater.installerArgs,
      .processArgs = updater.processArgs,
      .onBeforeExit = updater.onBeforeExit,
      .relaunchAfterInstall = updater.relaunchAfterInstall,
      .body = manifest.notes,
      .date = manifest.pubDate,
      .rawJson = std::move(rawJson),
      .request = updater.request,
  };
}

void check(const Updater& updater, std::function<void(CheckOutcome)> done) {
  std::shared_ptr<CheckRun> run;
  try {
    run = std::make_shared<CheckRun>(updater, std::move(done));
  } catch (...) {
    // Nothing was made, so `done` was not taken.
    return done(std::unexpected(failureOfException(std::current_exception())));
  }
  run->start();
}

}  // namespace vaelt::update
