// The check's request and its decision on a manifest, without a server: the
// endpoint URL with its placeholders, the headers, whether an update is due
// and the offer it gives.
#include "update/check.hpp"

#include <gtest/gtest.h>

#include <string>

#include "updaters.hpp"

namespace vaelt::update {
namespace {

using testing::parsedUrl;
using testing::runCheck;
using testing::shown;
using testing::testUpdater;
using testing::version;

TEST(CheckRequest, TheVersionTextEncodesOnlyPlusAmongSemverCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"0.2.3", "0.2.3"},
      {"1.0.0-beta+exp.1", "1.0.0-beta%2Bexp.1"},
      {"1.0.0-x-y.z", "1.0.0-x-y.z"},
  };
  for (const auto& [running, text] : cases) EXPECT_EQ(versionText(version(running)), text);
}

TEST(CheckRequest, PlaceholdersAreFilledInOnTheSerialisation) {
  struct Case {
    const char* endpoint;
    const char* version;
    const char* bundle;
    const char* url;
  };
  const Case cases[] = {
      {"https://download.vaelt.jp/desktop/latest.json", "0.2.3", "nsis",
       "https://download.vaelt.jp/desktop/latest.json"},
      // Braces in the path are percent-encoded by the parser, those in the
      // query are not: both forms are found.
      {"https://h.example/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}", "0.2.3",
       "nsis", "https://h.example/u/windows/x86_64/0.2.3?b=nsis"},
      {"https://h.example/u/{{current_version}}?v={{current_version}}&b={{bundle_type}}",
       "1.0.0-beta%2Bexp.1", "unknown",
       "https://h.example/u/1.0.0-beta%2Bexp.1?v=1.0.0-beta%2Bexp.1&b=unknown"},
      {"https://h.example/{{arch}}-{{arch}}/%7b%7barch%7d%7d", "0.2.3", "nsis",
       "https://h.example/x86_64-x86_64/%7b%7barch%7d%7d"},
      {"https://{{target}}.example/latest.json", "0.2.3", "nsis",
       "https://windows.example/latest.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoint);
    const auto url = templatedUrl(parsedUrl(c.endpoint), c.version, "windows", "x86_64", c.bundle);
    ASSERT_TRUE(url) << url.error().text();
    EXPECT_EQ(url->href(), c.url);
  }
}

TEST(CheckRequest, AnEndpointThatNoLongerParsesEndsTheCheckBeforeAnyRequest) {
  const auto url =
      templatedUrl(parsedUrl("https://{{arch}}.example/"), "0.2.3", "windows", "a b", "nsis");
  ASSERT_FALSE(url);
  EXPECT_TRUE(url.error().is<error::BadUrl>());
  EXPECT_EQ(url.error().text(), "invalid domain character");

  // The second endpoint is not asked: the outcome is the first one's fault.
  Updater updater =
      testUpdater({"https://{{arch}}.example/latest.json", "https://127.0.0.1:1/latest.json"});
  updater.arch = "a b";
  const CheckOutcome outcome = runCheck(updater);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "invalid domain character");
}

TEST(CheckRequest, EndpointsWithoutAnAnswerLeaveTheLastOnesClientFailure) {
  const CheckOutcome outcome =
      runCheck(testUpdater({"https://127.0.0.1:1/first.json", "https://127.0.0.1:1/second.json"}));
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().is<error::HttpClientFailure>());
  EXPECT_EQ(outcome.error().text(),
            "error sending request for url (https://127.0.0.1:1/second.json)");
}

TEST(CheckRequest, AcceptIsAddedUnlessConfiguredInAnyCase) {
  using Headers = std::vector<http::Header>;
  const auto names = [](const Headers& headers) {
    std::string text;
    for (const auto& [name, value] : headers) text += name + ": " + value + "; ";
    return text;
  };
  const std::pair<Headers, const char*> cases[] = {
      {{}, "Accept: application/json; "},
      {{{"X-Channel", "beta"}}, "X-Channel: beta; Accept: application/json; "},
      {{{"accept", "text/plain"}}, "accept: text/plain; "},
      {{{"ACCEPT", "*/*"}}, "ACCEPT: */*; "},
  };
  for (const auto& [headers, expected] : cases) {
    EXPECT_EQ(names(withDefaultAccept(headers, "application/json")), expected);
  }
}

TEST(CheckDecision, OffersOnlyADueVersionWithAnEntryForThisBuild) {
  const std::string kEntry = R"({"url":"https://dl.example/nsis.exe","signature":"sig"})";
  const std::string kPlatforms = R"("platforms":{"windows-x86_64-nsis":)" + kEntry + "}";
  const char* kNoEntry =
      "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
      "in the response `platforms` object";
  struct Case {
    const char* announced;
    std::string rest;  // the manifest's other fields
    bool allowDowngrades;
    const char* outcome;  // "offer <version>", "nothing", or the fault
  };
  const Case cases[] = {
      {"v1.4.0", kPlatforms, false, "offer 1.4.0"},
      {"0.2.3", kPlatforms, false, "nothing"},
      {"0.2.2", kPlatforms, false, "nothing"},
      {"0.2.3+1", kPlatforms, false, "offer 0.2.3+1"},
      {"0.2.3-rc.1", kPlatforms, false, "nothing"},
      {"0.2.4-rc.1", kPlatforms, false, "offer 0.2.4-rc.1"},
      // The entry is chosen whether or not the release is due.
      {"1.4.0", R"("platforms":{"darwin-aarch64":)" + kEntry + "}", false, kNoEntry},
      {"0.2.3", R"("platforms":{"darwin-aarch64":)" + kEntry + "}", false, kNoEntry},
      {"0.2.2", R"("platforms":{},"url":"https://dl.example/flat.exe","signature":"s")", false,
       kNoEntry},
      // With downgrades allowed any other version is due, build metadata
      // included.
      {"0.2.2", kPlatforms, true, "offer 0.2.2"},
      {"0.2.3", kPlatforms, true, "nothing"},
      {"0.2.3+1", kPlatforms, true, "offer 0.2.3+1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.announced) + " " + c.rest);
    Updater updater = testUpdater({"https://download.vaelt.jp/desktop/latest.json"});
    if (c.allowDowngrades) {
      updater.versionRule = [](const semver::Version& current, const semver::Version& announced) {
        return current != announced;
      };
    }
    const std::string body = std::string(R"({"version":")") + c.announced + "\"," + c.rest + "}";
    const auto manifest = readManifest(body);
    ASSERT_TRUE(manifest) << manifest.error().error.text();
    EXPECT_EQ(shown(offerFor(updater, *manifest, body)), c.outcome);
  }
}

TEST(CheckDecision, TheOfferCarriesEverythingTheDownloadAndTheHandOverNeed) {
  Updater updater = testUpdater({"https://download.vaelt.jp/desktop/latest.json"});
  int cleanUps = 0;
  updater.onBeforeExit = [&cleanUps] { ++cleanUps; };
  const std::string body =
      R"({"name":"v1.4.0","notes":"Fixes","pub_date":"2024-05-01T12:00:00Z",
    "platforms":{"windows-x86_64":{"url":"https://dl.example/v.exe","signature":"c2ln"}}})";
  const auto manifest = readManifest(body);
  ASSERT_TRUE(manifest);
  const CheckOutcome outcome = offerFor(updater, *manifest, body);
  ASSERT_TRUE(outcome && outcome->has_value());
  const UpdateOffer& offer = **outcome;
  EXPECT_TRUE(offer.request.headers.empty());
  EXPECT_EQ(offer.request.currentVersion, "0.2.3");
  EXPECT_EQ(offer.version, "1.4.0");
  EXPECT_EQ(offer.target, "windows");
  EXPECT_EQ(offer.downloadUrl.href(), "https://dl.example/v.exe");
  EXPECT_EQ(offer.signature, "c2ln");
  EXPECT_EQ(offer.extractPath, "/opt/vaelt");
  EXPECT_EQ(offer.settings.pubkey, "public key text");
  EXPECT_EQ(offer.appName, "Vaelt");
  EXPECT_EQ(offer.installerArgs, std::vector<std::string>{"/NS"});
  EXPECT_EQ(offer.processArgs, (std::vector<std::string>{"/opt/vaelt/vaelt-desktop", "--start"}));
  ASSERT_TRUE(offer.onBeforeExit);
  offer.onBeforeExit();
  EXPECT_EQ(cleanUps, 1);
  EXPECT_TRUE(offer.relaunchAfterInstall);
  EXPECT_EQ(offer.body, "Fixes");
  EXPECT_FALSE(offer.request.proxy);
  EXPECT_FALSE(offer.request.timeout);
  EXPECT_EQ(offer.date, (DateTime{2024, 5, 1, 12, 0, 0, 0, 0}));
  EXPECT_EQ(offer.rawJson, body);
  EXPECT_FALSE(offer.request.noProxy);
}

}  // namespace
}  // namespace vaelt::update
