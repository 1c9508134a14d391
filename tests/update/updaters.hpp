// Updaters and offers as the facility and the check make them on this build,
// without a shell, and the check and the download run to their end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "update/check.hpp"
#include "update/download.hpp"

namespace vaelt::update::testing {

// A failed parse is reported as a non-fatal test failure that names the text, so the bad fixture
// shows up in the test log.
inline url::Url parsedUrl(std::string_view text) {
  auto parsed = url::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return std::move(*parsed);
}

inline semver::Version version(std::string_view text) {
  auto parsed = semver::Version::parse(text);
  EXPECT_TRUE(parsed) << text;
  return std::move(*parsed);
}

// Running 0.2.3 (or `current`) from an NSIS-delivered program.
inline Updater testUpdater(const std::vector<std::string>& endpoints,
                           std::string_view current = "0.2.3") {
  Updater updater;
  for (const auto& endpoint : endpoints) updater.endpoints.push_back(parsedUrl(endpoint));
  // The settings keep their own copy of the parsed endpoints, so the list on the updater and the
  // list in the settings start out equal.
  updater.settings.endpoints = updater.endpoints;
  updater.settings.pubkey = "public key text";
  updater.settings.windows.installerArgs = {"/NS"};
  updater.currentVersion = version(current);
  // The request is derived from the settings and the current version, so it must come after both
  // are set; changing either later leaves the request out of step.
  updater.request = requestSettings(updater.settings, updater.currentVersion);
  updater.bundleType = "nsis";
  updater.extractPath = "/opt/vaelt";
  updater.appName = "Vaelt";
  updater.installerArgs = {"/NS"};
  updater.processArgs = {"/opt/vaelt/vaelt-desktop", "--start"};
  return updater;
}

// An offer of 1.4.0 for the package at `address`.
inline UpdateOffer testOffer(std::string_view address, std::string signature = "c2ln",
                             std::string pubkey = "public key text") {
  config::UpdaterSettings settings;
  settings.pubkey = std::move(pubkey);
  // The request is built from the settings before they are moved into the offer below; building it
  // after the move would read a moved-from object.
  RequestSettings request = requestSettings(settings, version("0.2.3"));
  return UpdateOffer{.version = "1.4.0",
                     .target = "windows",
                     .downloadUrl = parsedUrl(address),
                     .signature = std::move(signature),
                     .extractPath = "/opt/vaelt",
                     .settings = std::move(settings),
                     .appName = "Vaelt",
                     .installerArgs = {},
                     .processArgs = {"/opt/vaelt/vaelt-desktop"},
                     .onBeforeExit = [] {},
                     .relaunchAfterInstall = true,
                     .body = std::nullopt,
                     .date = std::nullopt,
                     .rawJson = {},
                     .request = std::move(request)};
}

// Turns the callback-style check into a blocking call: the callback fulfils the promise, and the
// wait is capped at 60 seconds so a check that never answers fails the test. A second callback
// would make set_value throw.
inline CheckOutcome runCheck(const Updater& updater) {
  std::promise<CheckOutcome> outcome;
  auto future = outcome.get_future();
  check(updater, [&outcome](CheckOutcome value) { outcome.set_value(std::move(value)); });
  EXPECT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return future.get();
}

// The check's outcome in a word: "offer <version>", "nothing", or the
// error's text.
inline std::string shown(const CheckOutcome& outcome) {
  // Errors are tested first, then an empty result; an offer of 1.4.0 shows as "offer 1.4.0".
  if (!outcome) return outcome.error().text();
  if (!outcome->has_value()) return "nothing";
  return "offer " + (*outcome)->version;
}

// What a download reported, and its outcome.
struct Downloaded {
  // Starts as an error, so a download whose completion never ran reads as a failure, not as empty
  // bytes.
  std::expected<buffer::ByteBuffer, UpdaterError> bytes = std::unexpected(error::NoRelease{});
  // Parallel to `announced`: entry i holds the length of chunk i and the total reported with it,
  // which may be absent.
  std::vector<std::size_t> chunks;
  std::vector<std::optional<std::uint64_t>> announced;
  // Counts calls of the finish callback, so a test can check that it ran exactly once.
  int finished = 0;
};

inline Downloaded runDownload(const UpdateOffer& offer) {
  // Each callback shares ownership of the results through this pointer.
  auto seen = std::make_shared<Downloaded>();
  std::promise<void> done;
  download(
      offer,
      [seen](std::size_t length, std::optional<std::uint64_t> announced) {
        seen->chunks.push_back(length);
        seen->announced.push_back(announced);
      },
      [seen] { ++seen->finished; },
      [seen, &done](std::expected<buffer::ByteBuffer, UpdaterError> bytes) {
        seen->bytes = std::move(bytes);
        done.set_value();
      });
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  return std::move(*seen);
}

}  // namespace vaelt::update::testing
