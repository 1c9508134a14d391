#include "update/check.hpp"

#include <array>
#include <memory>
#include <new>
#include <utility>

#include "lib/url/percent_encoding.hpp"
#include "update/exception_failure.hpp"
#include "update/request.hpp"

namespace vaelt::update {
namespace {

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// One endpoint's answer as it arrives on the client's event thread.
struct Answer {
  bool headSeen = false;
  std::string body;
};

// One run of the check: the endpoints in turn, the error kept from the last
// one that failed, and the outcome once decided.
class CheckRun : public std::enable_shared_from_this<CheckRun> {
 public:
  // Takes nothing that can fail to be taken, so `done` is still the
  // caller's when making the run fails.
  CheckRun(const Updater& updater, std::function<void(CheckOutcome)> done) noexcept
      : updater_(updater), done_(std::move(done)) {}

  void start() {
    guarded([this] {
      versionText_ = versionText(updater_.currentVersion);
      bundleWord_ = bundleWord(updater_.bundleType);
      tryNextEndpoint();
    });
  }

 private:
  // Runs one step of the check. An exception in it (memory that ran out,
  // say) ends the check with its failure, instead of ending the program.
  template <class Step>
  void guarded(Step step) {
    try {
      step();
    } catch (...) {
      // Thrown by whoever was given the outcome: not the check's to report.
      if (!done_) throw;
      finish(std::unexpected(failureOfException(std::current_exception())));
    }
  }

  void tryNextEndpoint() {
    if (next_ == updater_.endpoints.size()) {
      if (kept_) return finish(std::unexpected(std::move(*kept_)));
      return finish(std::unexpected(error::NoRelease{}));
    }
    const url::Url& endpoint = updater_.endpoints[next_++];
    auto url = templatedUrl(endpoint, versionText_, updater_.target, updater_.arch, bundleWord_);
    if (!url) return finish(std::unexpected(std::move(url.error())));

    http::Request request =
        updateRequest(std::string(url->href()), "application/json", kManifestBodyLimit, updater_);
    auto answer = std::make_shared<Answer>();
    http::get(
        std::move(request),
        http::Handlers{
            // Only a success other than 204 has a body worth reading.
            .onHead =
                [answer](const http::ResponseHead& head) {
                  answer->headSeen = true;
                  return head.status >= 200 && head.status <= 299 && head.status != 204;
                },
            .onChunk =
                [answer](std::span<const std::uint8_t> bytes) {
                  try {
                    answer->body.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
                    return true;
                  } catch (const std::bad_alloc&) {
                    return false;
                  }
                },
            // Parsing and mapping the answer is work for a worker, not
            // for the thread that drives every transfer.
            .onDone =
                [self = shared_from_this(),
                 answer](std::expected<http::ResponseHead, http::Error> result) {
                  spawnOrFail(
                      [self, answer, result = std::move(result)] {
                        self->guarded([&] { self->onAnswer(*answer, result); });
                      },
                      [self](UpdaterError failure) {
                        if (self->done_) self->finish(std::unexpected(std::move(failure)));
                      });
                },
        });
  }

  void onAnswer(Answer& answer, const std::expected<http::ResponseHead, http::Error>& result) {
    if (!result) {
      // A client that cannot be set up ends the check, and so does a
      // success whose body could not be read to its end (broken off, or
      // longer than any manifest): that body cannot be decoded. No answer
      // at all only counts against this endpoint.
      if (answer.headSeen) {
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

    auto manifest = readManifest(answer.body);
    if (!manifest && manifest.error().notJson) {
      answer.body = {};
      return finish(std::unexpected(error::HttpClientFailure{
          http::Error{.kind = http::Error::Kind::Decode, .url = head.url}}));
    }
    if (!manifest) {
      answer.body = {};
      kept_ = error::ManifestShape{std::move(manifest.error().error)};
      return tryNextEndpoint();
    }
    finish(offerFor(updater_, *manifest, std::move(answer.body)));
  }

  // The last step of the run: nothing of the updater is touched after it.
  void finish(CheckOutcome outcome) {
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

  const Updater& updater_;
  std::function<void(CheckOutcome)> done_;
  std::string versionText_;
  std::string bundleWord_;
  std::size_t next_ = 0;
  std::optional<UpdaterError> kept_;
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
      .headers = updater.headers,
      .currentVersion = updater.currentVersion.text(),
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
      .proxy = updater.proxy,
      .timeout = updater.timeout,
      .date = manifest.pubDate,
      .rawJson = std::move(rawJson),
      .noProxy = updater.noProxy,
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
