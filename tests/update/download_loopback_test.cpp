// The download against a real server on loopback: the request, the progress
// reports, the status rule, and the signature check of what arrived.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <future>
#include <numeric>
#include <string>

#include "lib/base64/base64.hpp"
#include "loopback.hpp"
#include "support/files.hpp"
#include "support/https/connect_proxy.hpp"
#include "support/keys/minisign_tool.hpp"
#include "support/memory_limit.hpp"
#include "update/download.hpp"
#include "updaters.hpp"

namespace vaelt::update {
namespace {

using testing::server::Response;
using testing_support::readFile;

// Fixture shared by the loopback tests. Each test gets a fresh TLS server on loopback, a package
// of 3 MiB plus 17 bytes, that package's signature in base64 and the public key. offer() points a
// test offer at any path on the server.
class DownloadLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The ASSERT in SetUp stops the test before its body runs if the server could not start.
    server_ = testing::startTlsServer();
    ASSERT_TRUE(server_);
    // 3 * 1024 * 1024 + 17 = 3145745 bytes. The size is odd, so no power-of-two read size divides
    // it and the last piece of the body is a partial one.
    package_.resize(3 * 1024 * 1024 + 17);
    // The pattern repeats every 251 bytes, so a piece that was dropped, repeated or shifted by a
    // power-of-two amount changes the bytes the tests compare.
    for (std::size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>(i % 251);
    // The trusted comment names version 1.4.0, which must match the offer's version; the "signed
    // for another version" case below shows a mismatch being refused.
    signature_ =
        sign(package_, "timestamp:1714564800\tfile:vaelt_1.4.0_x64-setup.exe\tversion:1.4.0");
    pubkey_ = readFile(VAELT_TEST_MINISIGN_PUB_B64);
  }

  // The base64 of the signature file the test key makes for `bytes`.
  std::string sign(const std::string& bytes, const std::string& comment) {
    // Each call rewrites the same two scratch files, so only the returned string outlives the
    // call.
    const auto file = folder_.path() / "package";
    const auto signature = folder_.path() / "package.sig";
    std::ofstream(file, std::ios::binary) << bytes;
    const testing_support::MinisignTool tool{VAELT_MINISIGN};
    // EXPECT rather than ASSERT, so a signing failure is reported but the method still returns the
    // encoding of whatever file is there.
    EXPECT_TRUE(tool.sign(VAELT_TEST_MINISIGN_KEY, file, signature, comment));
    return base64::encode(readFile(signature));
  }

  // Every offer carries the fixture's signature and key; tests that need another signature
  // overwrite `signature` on the result.
  UpdateOffer offer(const std::string& path) const {
    return testing::testOffer(server_->url(path), signature_, pubkey_);
  }

  testing_support::TempDir folder_;
  std::unique_ptr<testing::server::Server> server_;
  std::string package_;
  std::string signature_;
  std::string pubkey_;
};

// The whole package comes through verified: its pieces add up to it, every report gives its
// length, the finish is reported once, and a single request goes out with the expected headers.
TEST_F(DownloadLoopbackTest, AVerifiedPackageArrivesWholeWithOneReportPerPiece) {
  server_->route("/vaelt_1.4.0_x64-setup.exe", Response::text(package_));
  const testing::Downloaded got = testing::runDownload(offer("/vaelt_1.4.0_x64-setup.exe"));
  ASSERT_TRUE(got.bytes) << got.bytes.error().text();
  const auto bytes = got.bytes->bytes();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), package_);
  // A body of about 3 MiB must be reported in more than one piece, so progress is not held back
  // until the end.
  EXPECT_GT(got.chunks.size(), 1u);
  // The chunk sizes sum to the package size, so each byte is reported exactly once.
  EXPECT_EQ(std::accumulate(got.chunks.begin(), got.chunks.end(), std::size_t{0}), package_.size());
  for (const auto& announced : got.announced) EXPECT_EQ(announced, package_.size());
  // The finish callback runs exactly once for a completed download.
  EXPECT_EQ(got.finished, 1);

  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/vaelt_1.4.0_x64-setup.exe");
  EXPECT_EQ(requests[0].header("User-Agent"), "VaeltDesktop/0.2.3");
  // Exactly one Accept is sent, naming raw bytes.
  EXPECT_EQ(requests[0].count("Accept"), 1u);
  EXPECT_EQ(requests[0].header("Accept"), "application/octet-stream");
  // No Accept-Encoding is sent. A body in a transfer coding is refused anyway (see
  // HostileFramingIsABodyErrorWithinBoundedMemory).
  EXPECT_EQ(requests[0].count("Accept-Encoding"), 0u);
}

TEST_F(DownloadLoopbackTest, AConfiguredAcceptInAnyCaseTakesThePlaceOfTheDefault) {
  server_->route("/p.exe", Response::text(package_));
  // The server keeps every request across iterations, so the expected total grows by one each time
  // round.
  std::size_t asked = 0;
  for (const char* name : {"accept", "ACCEPT", "Accept"}) {
    SCOPED_TRACE(name);
    UpdateOffer configured = offer("/p.exe");
    // HTTP header names ignore case, so each spelling must replace the default Accept. A count of
    // one shows it was not sent alongside the default.
    configured.request.headers = {{name, "*/*"}};
    ASSERT_TRUE(testing::runDownload(configured).bytes);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), ++asked);
    EXPECT_EQ(requests.back().count("Accept"), 1u);
    EXPECT_EQ(requests.back().header("Accept"), "*/*");
  }
}

// The updater's configured headers go with both requests of the road: the
// check's, and the download of the package it offered.
TEST_F(DownloadLoopbackTest, TheUpdatersHeadersGoWithTheCheckAndTheDownload) {
  // A check answer naming version 1.4.0, with a windows-x86_64 entry whose url is the package
  // route and whose signature is the fixture's.
  server_->route("/latest.json",
                 Response::text(R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":")" +
                                server_->url("/p.exe") + R"(","signature":")" + signature_ +
                                R"("}}})"));
  server_->route("/p.exe", Response::text(package_));
  Updater updater = testing::testUpdater({server_->url("/latest.json")});
  updater.settings.pubkey = pubkey_;
  // The headers go on the updater only; the test expects the check to carry them into the offer it
  // returns.
  updater.request.headers = {{"Authorization", "Bearer t0ken"}, {"X-Release-Channel", "beta"}};
  const CheckOutcome checked = testing::runCheck(updater);
  // The outcome must succeed and also hold an offer. `**checked` below unwraps both layers.
  ASSERT_TRUE(checked && checked->has_value()) << testing::shown(checked);
  const testing::Downloaded got = testing::runDownload(**checked);
  EXPECT_TRUE(got.bytes) << got.bytes.error().text();
  const auto requests = server_->requests();
  // Exactly two requests: the check and then the download.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.target);
    for (const auto& header : updater.request.headers) {
      EXPECT_EQ(request.count(header.name), 1u);
      EXPECT_EQ(request.header(header.name), header.value);
    }
  }
}

// A failing status ends the download with its status text. No piece is reported, no finish is
// reported, and the body is left unread.
TEST_F(DownloadLoopbackTest, AFailedStatusEndsItWithoutReadingTheBody) {
  const std::pair<int, const char*> cases[] = {
      {304, "`Download request failed with status: 304 Not Modified`"},
      {404, "`Download request failed with status: 404 Not Found`"},
      {500, "`Download request failed with status: 500 Internal Server Error`"},
      {599, "`Download request failed with status: 599 <unknown status code>`"},
  };
  // A 64 MiB body, large enough that the server cannot have finished sending it if the client
  // stops reading at the status.
  constexpr std::uint64_t kLarge = 64 * 1024 * 1024;
  // `i` doubles as the exchange index for waitForExchange, because each iteration makes exactly
  // one request.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [status, text] = cases[i];
    SCOPED_TRACE(status);
    Response answer = Response::stream(kLarge, testing::server::patternSource(kLarge));
    answer.status = status;
    const std::string path = "/status/" + std::to_string(status);
    server_->route(path, answer);
    const testing::Downloaded got = testing::runDownload(offer(path));
    ASSERT_FALSE(got.bytes);
    // UpdaterError's text wraps the status text in backticks, as download_test.cpp also checks.
    EXPECT_EQ(got.bytes.error().text(), text);
    EXPECT_TRUE(got.chunks.empty());
    EXPECT_EQ(got.finished, 0);
    if (status != 304) {  // a 304 has no body to leave unread
      // This waits up to 30 s for the server to record the exchange. bodyComplete false means the
      // client went away before the whole 64 MiB was sent.
      const auto exchange = server_->waitForExchange(i, std::chrono::seconds(30));
      ASSERT_TRUE(exchange);
      EXPECT_FALSE(exchange->bodyComplete);
    }
  }
}

// The announced length goes into every report only when the Content-Length value parses; no
// header, or a bad one, gives nullopt.
TEST_F(DownloadLoopbackTest, TheAnnouncedLengthIsReportedOnlyWhenUsable) {
  struct Case {
    const char* contentLength;  // nullptr: none
    std::optional<std::uint64_t> announced;
  };
  const std::string small = "0123456789";
  // Per announcedLength's rules, "+10" parses to 10 because one leading plus is allowed, while
  // "10abc" parses to nothing.
  const Case cases[] = {{nullptr, std::nullopt}, {"+10", 10}, {"10abc", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contentLength == nullptr ? "none" : c.contentLength);
    Response answer = Response::text(small);
    // Close framing ends the body when the connection closes, so any Content-Length the client
    // sees is the one pushed below.
    answer.framing = Response::Framing::Close;
    if (c.contentLength != nullptr) answer.headers.push_back({"Content-Length", c.contentLength});
    server_->route("/small", answer);
    const testing::Downloaded got = testing::runDownload(offer("/small"));
    // These bytes are not what the key signed.
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().text(), "The signature verification failed");
    // Ten bytes still produce at least one progress report before the signature check refuses
    // them.
    ASSERT_FALSE(got.announced.empty());
    for (const auto& announced : got.announced) EXPECT_EQ(announced, c.announced);
    // The finish is reported even though the result fails, so the finish report comes before
    // verification.
    EXPECT_EQ(got.finished, 1);
  }
}

TEST_F(DownloadLoopbackTest, WhatArrivedIsVerifiedBeforeItIsHandedOn) {
  struct Case {
    const char* name;
    Response answer;
    std::string signature;
    const char* text;
  };
  // Four ways to fail verification: no bytes, a 204 that has no body, one extra byte, and the
  // right bytes under a signature whose trusted comment names 1.3.9 instead of the offered 1.4.0.
  const Case cases[] = {
      {"empty body", Response::text(""), signature_, "The signature verification failed"},
      {"204", Response::empty(204), signature_, "The signature verification failed"},
      {"other bytes", Response::text(package_ + "x"), signature_,
       "The signature verification failed"},
      {"signed for another version", Response::text(package_),
       sign(package_, "timestamp:1\tversion:1.3.9"),
       "The update was signed for version 1.3.9 but the update endpoint announced version 1.4.0. "
       "The endpoint response may have been tampered with to force installing a different "
       "release."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/p.exe", c.answer);
    UpdateOffer signedOffer = offer("/p.exe");
    // Each case swaps in its own signature; the first three keep the fixture's, which fits only
    // package_.
    signedOffer.signature = c.signature;
    const testing::Downloaded got = testing::runDownload(signedOffer);
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().text(), c.text);
  }
}

TEST_F(DownloadLoopbackTest, PlainHttpIsFetchedAsReadilyAndAnyOtherSchemeNot) {
  // A second server, started with default options, serves the package over plain http.
  auto plain = testing::server::Server::start({});
  ASSERT_TRUE(plain);
  (*plain)->route("/p.exe", Response::text(package_));
  const testing::Downloaded got =
      testing::runDownload(testing::testOffer((*plain)->url("/p.exe"), signature_, pubkey_));
  EXPECT_TRUE(got.bytes) << got.bytes.error().text();
  // Also where an https address redirects to it: the signature, not the
  // transport, guards the package.
  server_->route("/to-plain", Response::redirect((*plain)->url("/p.exe")));
  const testing::Downloaded redirected = testing::runDownload(offer("/to-plain"));
  EXPECT_TRUE(redirected.bytes) << redirected.bytes.error().text();

  // An ftp URL naming a port that listens: refused before a connection is
  // even opened.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  // An ftp URL to a port where something really listens, so a refusal cannot come from a failed
  // connect.
  const std::string ftpUrl =
      "ftp://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/p.exe";
  const testing::Downloaded ftp =
      testing::runDownload(testing::testOffer(ftpUrl, signature_, pubkey_));
  // On the nonblocking listener, accept4 returns a descriptor only if the client queued a
  // connection. Otherwise it fails with EAGAIN or EWOULDBLOCK.
  const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  // errno is saved at once, before close can overwrite it.
  const int acceptError = errno;
  if (accepted >= 0) ::close(accepted);
  ::close(listener);
  ASSERT_FALSE(ftp.bytes);
  // The refused scheme surfaces as the HTTP client's failure.
  EXPECT_TRUE(ftp.bytes.error().is<error::HttpClientFailure>()) << ftp.bytes.error().text();
  EXPECT_TRUE(ftp.chunks.empty());
  EXPECT_EQ(ftp.finished, 0);
  EXPECT_LT(accepted, 0) << "a connection was opened";
  EXPECT_TRUE(acceptError == EAGAIN || acceptError == EWOULDBLOCK) << acceptError;
}

TEST_F(DownloadLoopbackTest, AContentLengthThatIsNoNumberChangesNothingOfTheBody) {
  // A trailing letter, a minus sign, an empty value and a 23-digit number that overflows 64 bits.
  // None of them parses as a length.
  for (const char* length : {"12x", "-1", "", "99999999999999999999999"}) {
    SCOPED_TRACE(length);
    Response answer = Response::text(package_);
    // With close framing, the body is read to the end of the connection whatever the header says.
    answer.framing = Response::Framing::Close;
    answer.headers.push_back({"Content-Length", length});
    server_->route("/p.exe", answer);
    const testing::Downloaded got = testing::runDownload(offer("/p.exe"));
    ASSERT_TRUE(got.bytes) << got.bytes.error().text();
    const auto bytes = got.bytes->bytes();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), package_);
    // Every report carries nullopt, since none of these values is usable.
    for (const auto& announced : got.announced) EXPECT_EQ(announced, std::nullopt);
    EXPECT_EQ(got.finished, 1);
  }
}

TEST_F(DownloadLoopbackTest, ABodyCutShortIsTheClientsFailureAndNothingIsKept) {
  Response cut = Response::text(package_);
  // The server closes after 1 MiB of the 3 MiB body, so the body ends early.
  cut.closeAfter = 1024 * 1024;
  server_->route("/p.exe", cut);
  const testing::Downloaded got = testing::runDownload(offer("/p.exe"));
  ASSERT_FALSE(got.bytes);
  const auto* failure = got.bytes.error().as<error::HttpClientFailure>();
  ASSERT_NE(failure, nullptr) << got.bytes.error().text();
  // The failure's kind is Body. No bytes are returned and no finish is reported.
  EXPECT_EQ(failure->error.kind, http::Error::Kind::Body);
  EXPECT_EQ(got.finished, 0);
}

// A package announced past the bound fails before any of its body is read
// or kept, the test process growing by no more than a fixed amount; one
// announced at the bound is read until its server stops.
TEST_F(DownloadLoopbackTest, APackageAnnouncedPastTheBoundIsABodyErrorBeforeAnyOfItArrives) {
  // Caps the process at 384 MiB for the test's scope. That is below the 512 MiB bound, so a client
  // that buffered up to the bound would fail here.
  const testing_support::MemoryLimit limit(rlim_t{384} << 20);
  // The bound the README states, 512 MiB, written out: not taken from the code.
  constexpr std::uint64_t kStatedBound = std::uint64_t{512} * 1024 * 1024;
  struct Case {
    std::uint64_t announced;
    bool read;
  };
  // 100 GiB and one byte past the bound must fail before any piece is read. Exactly at the bound,
  // reading starts.
  for (const Case c : {Case{std::uint64_t{100} << 30, false}, Case{kStatedBound + 1, false},
                       Case{kStatedBound, true}}) {
    SCOPED_TRACE(c.announced);
    Response answer = Response::stream(c.announced, testing::server::patternSource(c.announced));
    // The server closes after 1 MiB, so the case at the bound ends with a body error after 1 MiB
    // rather than after 512 MiB.
    answer.closeAfter = 1024 * 1024;
    server_->route("/huge.exe", answer);
    const testing::Downloaded got = testing::runDownload(offer("/huge.exe"));
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().text(),
              "request or response body error for url (" + server_->url("/huge.exe") + ")");
    // Pieces arrive only in the case at the bound.
    EXPECT_EQ(!got.chunks.empty(), c.read);
    EXPECT_EQ(got.finished, 0);
  }
}

// Answers whose framing cannot be trusted, or whose head and trailers do
// not end within their bound, are the client's body error, the test process
// growing by no more than a fixed amount. A package in a transfer coding
// is refused before a byte of it is decoded.
TEST_F(DownloadLoopbackTest, HostileFramingIsABodyErrorWithinBoundedMemory) {
  // Two Content-Length headers that disagree by one byte.
  Response twoLengths = Response::text(package_);
  twoLengths.headers.push_back({"Content-Length", std::to_string(package_.size())});
  twoLengths.headers.push_back({"Content-Length", std::to_string(package_.size() - 1)});
  struct Case {
    const char* name;
    Response answer;
    bool bodyArrives;
  };
  // In the trailer cases the whole body precedes the faulty part, so pieces may arrive. Every
  // coded case and the two-lengths case must fail before any piece does.
  const Case cases[] = {
      {"trailers without end", testing::server::trailing(package_, std::nullopt), true},
      {"paced trailers",
       testing::server::trailing(package_, 4 << 20, std::chrono::microseconds(200)), true},
      {"gzip", Response::coded(package_, {"gzip"}), false},
      {"deflate", Response::coded(package_, {"deflate"}), false},
      {"br", Response::coded(package_, {"br"}), false},
      {"gzip, gzip, chunked", Response::coded(package_, {"gzip", "gzip", "chunked"}), false},
      {"two lengths", twoLengths, false},
  };
  const testing_support::MemoryLimit limit(rlim_t{384} << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/p.exe", c.answer);
    const testing::Downloaded got = testing::runDownload(offer("/p.exe"));
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().text(),
              "request or response body error for url (" + server_->url("/p.exe") + ")");
    // Only the cases refused before the body are required to report no piece.
    if (!c.bodyArrives) {
      EXPECT_TRUE(got.chunks.empty());
    }
    EXPECT_EQ(got.finished, 0);
  }
}

// Servers that would hold the download reading or waiting without end end
// it in the body's or the request's line, the waits shortened for the test
// (the product's are 30 s); a package that comes slowly but steadily still
// arrives and verifies, since the whole download has no time bound.
TEST_F(DownloadLoopbackTest, EndlessAndStalledAnswersEndItButASteadyOneArrives) {
  using namespace std::chrono_literals;
  // A raw chunked response head, used to build the endless chunk-extension row.
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string kBody = "request or response body error";
  const std::string kRequest = "error sending request";
  Response tickets = Response::text(package_);
  tickets.endlessTickets = true;
  Response silent = Response::text(package_);
  // Silent for 120 s, far past the 5 s stall bound of kShort, so the stall bound ends it.
  silent.delay = 120s;
  // 16 KiB/s for twice the stall's bound.
  const std::string small = package_.substr(0, 160 * 1024);
  // The steady row serves only `small`, so it needs its own signature.
  const std::string smallSignature =
      sign(small, "timestamp:1714564800\tfile:vaelt_1.4.0_x64-setup.exe\tversion:1.4.0");
  Response steady = Response::stream(
      small.size(), [&small, at = std::size_t{0}](std::span<std::uint8_t> out) mutable {
        // Returning zero marks the end of the stream.
        if (at == small.size()) return std::size_t{0};
        std::this_thread::sleep_for(62ms);
        // At most 1024 bytes every 62 ms, about 16 KiB/s. The 160 pieces take about 9.9 s, with
        // each gap far below the 5 s stall bound.
        const std::size_t n = std::min<std::size_t>({out.size(), 1024, small.size() - at});
        std::memcpy(out.data(), small.data() + at, n);
        at += n;
        return n;
      });
  // Rows of endless bytes wait longer than the test: only their own bound
  // can end them in time.
  constexpr http::WaitBounds kShort{.connect = 30s, .stall = 5s};
  constexpr http::WaitBounds kLong{.connect = 30s, .stall = 120s};
  struct Case {
    const char* path;
    Response answer;
    std::string failure;  // empty: the package arrives
    // Rows that name no bounds use the short ones.
    http::WaitBounds waits = kShort;
  };
  const Case cases[] = {
      {"/endless-extension.exe", Response::endless(chunkedHead + "1;", 'e'), kBody, kLong},
      {"/endless-tickets.exe", tickets, kRequest, kLong},
      {"/silent.exe", silent, kRequest},
      {"/trickled.exe",
       Response::endless("HTTP/1.1 200 OK\r\nContent-Length: 9999999\r\n\r\n", 'p', 1, 300ms),
       kBody},
      {"/steady.exe", steady, ""},
  };
  // All rows run at once, each on its own thread, so the test takes as long as its slowest row
  // rather than the sum of them all.
  std::vector<std::future<testing::Downloaded>> outcomes;
  for (const auto& c : cases) {
    server_->route(c.path, c.answer);
    UpdateOffer offer = testing::testOffer(
        server_->url(c.path), c.failure.empty() ? smallSignature : signature_, pubkey_);
    offer.request.waits = c.waits;
    // Each thread owns the offer moved into it.
    outcomes.push_back(std::async(std::launch::async, [offer = std::move(offer)] {
      return testing::runDownload(offer);
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    const testing::Downloaded got = outcomes[i].get();
    if (cases[i].failure.empty()) {
      ASSERT_TRUE(got.bytes) << got.bytes.error().text();
      const auto bytes = got.bytes->bytes();
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), small);
      continue;
    }
    ASSERT_FALSE(got.bytes);
    // The failure text is the row's prefix followed by " for url (<url>)".
    EXPECT_EQ(got.bytes.error().text(),
              cases[i].failure + " for url (" + server_->url(cases[i].path) + ")");
    EXPECT_EQ(got.finished, 0);
  }

  // A proxy from the environment, as the system's settings give it.
  server_->route("/p.exe", Response::text(package_));
  // Each case gives the proxy's answer and the waits to use with it.
  for (const auto& c : testing::hostileProxies()) {
    SCOPED_TRACE(c.name);
    const testing::server::ConnectProxy proxy(c.answer);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    // The offer is made while https_proxy points at the hostile proxy.
    UpdateOffer through = offer("/p.exe");
    through.request.waits = c.waits;
    const testing::Downloaded got = testing::runDownload(through);
    ::unsetenv("https_proxy");
    // The checks come after unsetenv, so a failing ASSERT cannot leave the proxy set for later
    // tests.
    ASSERT_FALSE(got.bytes);
    EXPECT_EQ(got.bytes.error().text(),
              "error sending request for url (" + server_->url("/p.exe") + ")");
    // Nothing of the package is reported through a failing proxy.
    EXPECT_TRUE(got.chunks.empty());
  }
}

}  // namespace
}  // namespace vaelt::update
