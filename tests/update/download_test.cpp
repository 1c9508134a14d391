// The download's own rules: the announced length, the status text, and a
// download that gets no answer.
#include "update/download.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "update/install.hpp"
#include "updaters.hpp"

namespace vaelt::update {
namespace {

// announcedLength accepts decimal digits with at most one leading plus, when the value fits in 64
// bits. 18446744073709551615 is UINT64_MAX, and one more overflows to nullopt. Leading zeros pass,
// while spaces, minus, exponents and hex fail.
TEST(Download, TheAnnouncedLengthIsDigitsWithOnePlusThatFitIn64Bits) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"1048576", 1048576},
      {"+1048576", 1048576},
      {"00012", 12},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"1e3", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, length] : cases) EXPECT_EQ(announcedLength(text), length) << text;
}

// The text is the fixed prefix, the code and its reason phrase. An unregistered code such as 599
// gets "<unknown status code>".
TEST(Download, AFailedStatusNamesTheCodeAndItsReasonPhrase) {
  const std::pair<int, const char*> cases[] = {
      {304, "Download request failed with status: 304 Not Modified"},
      {404, "Download request failed with status: 404 Not Found"},
      {500, "Download request failed with status: 500 Internal Server Error"},
      {599, "Download request failed with status: 599 <unknown status code>"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(downloadStatusText(status), text);
  // Wrapped in an UpdaterError, the same text appears inside backticks.
  EXPECT_EQ(UpdaterError(error::DownloadStatus{downloadStatusText(404)}).text(),
            "`Download request failed with status: 404 Not Found`");
}

// An https address where nothing is expected to listen, and an ftp one that is refused outright.
// Both end in the client's failure naming the address, with no piece reported and no finish
// reported.
TEST(Download, NoAnswerIsTheClientsFailureAndNothingIsReported) {
  for (const char* address : {"https://127.0.0.1:1/vaelt_1.4.0_x64-setup.exe",
                              "ftp://127.0.0.1:1/vaelt_1.4.0_x64-setup.exe"}) {
    SCOPED_TRACE(address);
    const UpdateOffer offer = testing::testOffer(address);
    int chunks = 0;
    int finished = 0;
    // The promise carries the result from the completion callback to the test thread. A 30 s wait
    // keeps a lost callback from hanging the test.
    std::promise<std::expected<void, UpdaterError>> outcome;
    applyUpdate(
        offer, [&chunks](std::size_t, std::optional<std::uint64_t>) { ++chunks; },
        [&finished] { ++finished; },
        [&outcome](std::expected<void, UpdaterError> result) {
          outcome.set_value(std::move(result));
        });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto result = future.get();
    ASSERT_FALSE(result);
    const auto* failure = result.error().as<error::HttpClientFailure>();
    ASSERT_NE(failure, nullptr) << result.error().text();
    // The failure names the address exactly as it was given.
    EXPECT_EQ(failure->error.url, address);
    EXPECT_EQ(chunks, 0);
    EXPECT_EQ(finished, 0);
  }
}

}  // namespace
}  // namespace vaelt::update
