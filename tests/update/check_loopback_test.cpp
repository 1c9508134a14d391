// The check against a real HTTPS server on loopback: what it asks each
// endpoint, and what each kind of answer makes of the check.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "config/updater_settings.hpp"
#include "loopback.hpp"
#include "support/https/connect_proxy.hpp"
#include "runtime/async.hpp"
#include "support/memory_limit.hpp"
#include "update/check.hpp"
#include "updaters.hpp"

namespace vaelt::update {
namespace {

using testing::server::Response;

std::string manifest(const char* version, const char* platform = "windows-x86_64-nsis") {
  return std::string(R"({"version":")") + version + R"(","platforms":{")" + platform +
         R"(":{"url":"https://localhost/vaelt_setup.exe","signature":"c2ln"}}})";
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
}

class CheckLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = testing::startTlsServer();
    ASSERT_TRUE(server_);
    server_->route("/valid", Response::text(manifest("v1.4.0")));
    server_->route("/same", Response::text(manifest("0.2.3")));
    server_->route("/darwin", Response::text(manifest("0.2.3", "darwin-aarch64")));
    server_->route("/no-content", Response::empty(204));
    server_->route("/no-version",
                   Response::text(R"({"url":"https://localhost/v.exe","signature":"c2ln"})"));
    Response html = Response::text("<!doctype html><title>Vaelt</title>");
    html.headers.push_back({"Content-Type", "text/html"});
    server_->route("/html", html);
    server_->route("/u/windows/x86_64/0.2.3", Response::text(manifest("1.4.0")));
    server_->route("/u/windows/x86_64/1.0.0-beta%2Bexp.1", Response::text(manifest("1.4.0")));
    server_->route("/hop/0", Response::text(manifest("1.4.0")));
    for (int n = 1; n <= 11; ++n) {
      server_->route("/hop/" + std::to_string(n),
                     Response::redirect("/hop/" + std::to_string(n - 1)));
    }
    server_->route("/to-html", Response::redirect("/html"));
    server_->route("/to-ftp", Response::redirect("ftp://localhost/latest.json"));
    plain_ = testing::server::startServer();
    ASSERT_TRUE(plain_);
    plain_->route("/valid", Response::text(manifest("1.4.0")));
    server_->route("/to-http", Response::redirect(plain_->url("/valid")));
    server_->route("/to-https-to-http", Response::redirect("/to-http"));
    server_->route("/secret-url",
                   Response::text(R"({"version":"1.4.0","platforms":{"windows-x86_64":{)"
                                  R"("url":"https://user:pw-SECRET@pkg.test:99999/pkg/x.zip",)"
                                  R"("signature":"c2ln"}}})"));
  }

  // A path on the server, or on a closed port for "closed:" and the path.
  std::string endpoint(const std::string& path) const {
    if (path.starts_with("closed:")) return closed_ + path.substr(7);
    return server_->url(path);
  }
  std::string expand(std::string text) const {
    replaceAll(text, "{base}", server_->url(""));
    replaceAll(text, "{closed}", closed_);
    return text;
  }

  std::unique_ptr<testing::server::Server> server_;
  std::unique_ptr<testing::server::Server> plain_;  // plain http
  const std::string closed_ = "https://localhost:" + std::to_string(testing::closedPort());
};

TEST_F(CheckLoopbackTest, EachAnswerDecidesAsTheEndpointLoopRuleSays) {
  struct Case {
    std::vector<std::string> endpoints;
    const char* current;
    const char* outcome;
    std::vector<std::string> asked;  // request targets, in order
    bool insecureTransport = false;  // dangerousInsecureTransportProtocol
  };
  const Case cases[] = {
      {{"/valid"}, "0.2.3", "offer 1.4.0", {"/valid"}},
      {{"/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}"},
       "0.2.3",
       "offer 1.4.0",
       {"/u/windows/x86_64/0.2.3?b=nsis"}},
      {{"/u/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}"},
       "1.0.0-beta+exp.1",
       "offer 1.4.0",
       {"/u/windows/x86_64/1.0.0-beta%2Bexp.1?b=nsis"}},
      // 204 ends the check before the next endpoint, with nothing due.
      {{"/no-content", "/valid"}, "0.2.3", "nothing", {"/no-content"}},
      {{"/same"}, "0.2.3", "nothing", {"/same"}},
      {{"/missing"}, "0.2.3", "Could not fetch a valid release JSON from the remote", {"/missing"}},
      // No answer is kept; a later failed status leaves it in place.
      {{"closed:/desktop/latest.json", "/missing"},
       "0.2.3",
       "error sending request for url ({closed}/desktop/latest.json)",
       {"/missing"}},
      {{"closed:/desktop/latest.json", "/valid"}, "0.2.3", "offer 1.4.0", {"/valid"}},
      {{"/no-version", "/valid"}, "0.2.3", "offer 1.4.0", {"/no-version", "/valid"}},
      {{"/no-version", "/missing"},
       "0.2.3",
       "missing field `version`",
       {"/no-version", "/missing"}},
      // A body that is not JSON ends the check at once, naming the answer's
      // address (after redirects).
      {{"/html", "/valid"},
       "0.2.3",
       "error decoding response body for url ({base}/html)",
       {"/html"}},
      {{"/to-html"},
       "0.2.3",
       "error decoding response body for url ({base}/html)",
       {"/to-html", "/html"}},
      {{"/darwin"},
       "0.2.3",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found "
       "in the response `platforms` object",
       {"/darwin"}},
      {{"/hop/10"}, "0.2.3", "offer 1.4.0", {}},
      {{"/hop/11"}, "0.2.3", "error following redirect for url ({base}/hop/1)", {}},
      {{"/to-ftp"}, "0.2.3", "error following redirect for url ({base}/to-ftp)", {"/to-ftp"}},
      // The https rule holds on every hop, unless insecure transport is
      // allowed.
      {{"/to-http"}, "0.2.3", "error following redirect for url ({base}/to-http)", {"/to-http"}},
      {{"/to-https-to-http"},
       "0.2.3",
       "error following redirect for url ({base}/to-http)",
       {"/to-https-to-http", "/to-http"}},
      {{"/to-http"}, "0.2.3", "offer 1.4.0", {"/to-http"}, true},
      // A package address's credentials stay out of the line.
      {{"/secret-url"},
       "0.2.3",
       "invalid value: string \"https://pkg.test:99999/pkg/x.zip\", expected invalid port number",
       {"/secret-url"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.endpoints.front() + " running " + c.current);
    std::vector<std::string> endpoints;
    for (const auto& path : c.endpoints) endpoints.push_back(endpoint(path));
    const std::size_t before = server_->requests().size();
    Updater updater = testing::testUpdater(endpoints, c.current);
    updater.settings.dangerousInsecureTransportProtocol = c.insecureTransport;
    EXPECT_EQ(testing::shown(testing::runCheck(updater)), expand(c.outcome));
    if (c.asked.empty()) continue;  // the redirect chains: their length is the point
    std::vector<std::string> asked;
    const auto requests = server_->requests();
    for (std::size_t i = before; i < requests.size(); ++i) asked.push_back(requests[i].target);
    EXPECT_EQ(asked, c.asked);
  }
}

// A client that cannot be set up for an endpoint ends the check there, with
// that endpoint's failure: the endpoints after it are not asked.
TEST_F(CheckLoopbackTest, AClientThatCannotBeSetUpEndsTheCheckAtOnce) {
  const std::string port = std::to_string(server_->port());
  struct Case {
    const char* name;
    std::vector<std::string> endpoints;
    std::vector<http::Header> headers;
  };
  const Case cases[] = {
      // A scheme the client does not fetch, as insecure transport lets
      // the settings name.
      {"scheme", {"ftp://localhost:" + port + "/latest.json", server_->url("/valid")}, {}},
      // A header that cannot be sent, for every endpoint alike.
      {"header", {server_->url("/valid"), server_->url("/same")}, {{"Bad Name", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Updater updater = testing::testUpdater(c.endpoints);
    updater.settings.dangerousInsecureTransportProtocol = true;
    updater.request.headers = c.headers;
    EXPECT_EQ(testing::shown(testing::runCheck(updater)),
              "builder error for url (" + c.endpoints.front() + ")");
  }
  EXPECT_TRUE(server_->requests().empty());
}

TEST_F(CheckLoopbackTest, AsksForJsonAsTheProductUnlessAnAcceptIsConfigured) {
  struct Case {
    std::vector<http::Header> extra;
    const char* accept;
  };
  const Case cases[] = {
      {{}, "application/json"},
      {{{"ACCEPT", "application/vnd.vaelt+json"}}, "application/vnd.vaelt+json"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    Updater updater =
        testing::testUpdater({server_->url("/desktop/latest.json", "download.vaelt.localhost")});
    updater.request.headers = cases[i].extra;
    server_->route("/desktop/latest.json", Response::text(manifest("1.4.0")));
    EXPECT_EQ(testing::shown(testing::runCheck(updater)), "offer 1.4.0");
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), i + 1);
    const auto& seen = requests.back();
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/desktop/latest.json");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    EXPECT_EQ(seen.header("Host"), "download.vaelt.localhost:" + std::to_string(server_->port()));
    EXPECT_EQ(seen.header("User-Agent"), "VaeltDesktop/0.2.3");
    EXPECT_EQ(seen.count("Accept"), 1u);
    EXPECT_EQ(seen.header("Accept"), cases[i].accept);
    EXPECT_EQ(seen.count("Accept-Encoding"), 0u);
  }
}

// `times` copies of `piece`, each but the last followed by `separator`.
std::string repeated(std::string_view piece, std::size_t times, std::string_view separator = ",") {
  std::string text;
  for (std::size_t i = 0; i < times; ++i) {
    if (i > 0) text += separator;
    text += piece;
  }
  return text;
}

// A manifest of 1.4.0 for this build with `members` among its keys.
std::string manifestWith(const std::string& members) {
  return R"({"version":"1.4.0",)" + members +
         R"(,"platforms":{"windows-x86_64-nsis":{"url":"https://localhost/v.exe","signature":"c2ln"}}})";
}

// A body that never ends: the start of a manifest, then its release notes
// for ever.
Response endless(Response::Framing framing) {
  Response response = Response::stream(0, [sent = std::size_t{0}](std::span<std::uint8_t> out) mutable {
    constexpr std::string_view kStart = R"({"version":"1.4.0","notes":")";
    for (auto& byte : out) {
      byte = static_cast<std::uint8_t>(sent < kStart.size() ? kStart[sent] : 'a');
      ++sent;
    }
    return out.size();
  });
  response.framing = framing;
  return response;
}

// What a hostile update server can answer, each with the check's outcome,
// while the test process may grow by no more than a fixed amount: reading a
// manifest costs memory in proportion to its body, and the body is bounded.
TEST_F(CheckLoopbackTest, HostileAnswersEndTheCheckAsTheirLineSaysWithinBoundedMemory) {
  const std::string kDecode = "error decoding response body for url ({base}{path})";
  std::string wide;
  for (int i = 0; i < 80'000; ++i) wide += (i > 0 ? ",\"k" : "\"k") + std::to_string(i) + "\":{}";
  // The bound the README states, 2 MiB, written out: not taken from the code.
  constexpr std::size_t kStatedBound = 2 * 1024 * 1024;
  std::string atTheBound = manifestWith(R"("notes":"")");
  atTheBound.insert(atTheBound.find(R"("")") + 1, kStatedBound - atTheBound.size(), 'n');
  std::string pastTheBound = atTheBound;
  pastTheBound.insert(pastTheBound.find(R"("nn)") + 1, "n");
  std::string otherPlatforms;
  for (int i = 0; i < 20'000; ++i) {
    otherPlatforms += R"("linux-)" + std::to_string(i) +
                      R"(":{"url":"https://localhost/l.tar","signature":"c2ln"},)";
  }
  const std::string entry = R"({"url":"https://localhost/v.exe","signature":"c2ln"})";
  struct Case {
    const char* path;
    Response answer;
    std::string outcome;
  };
  const Case cases[] = {
      {"/deep-arrays", Response::text(std::string(100'000, '[')), kDecode},
      {"/deep-arrays-closed",
       Response::text(std::string(100'000, '[') + std::string(100'000, ']')), kDecode},
      {"/deep-arrays-at-the-limit",
       Response::text(manifestWith(R"("x":)" + std::string(127, '[') + std::string(127, ']'))),
       "offer 1.4.0"},
      {"/deep-arrays-past-the-limit",
       Response::text(manifestWith(R"("x":)" + std::string(128, '[') + std::string(128, ']'))),
       kDecode},
      {"/deep-objects-in-an-ignored-key",
       Response::text(manifestWith(R"("x":)" + repeated(R"({"a":)", 100'000, "") + "0" +
                                   std::string(100'000, '}'))),
       kDecode},
      {"/wide-object-in-an-ignored-key", Response::text(manifestWith(R"("x":{)" + wide + "}")),
       "offer 1.4.0"},
      {"/wide-array-in-an-ignored-key",
       Response::text(manifestWith(R"("x":[)" + repeated("{}", 60'000) + "]")), "offer 1.4.0"},
      {"/repeated-ignored-keys",
       Response::text(manifestWith(repeated(R"("channel":{"a":0,"a":0})", 60'000))),
       "offer 1.4.0"},
      {"/repeated-version", Response::text(manifestWith(repeated(R"("version":"1.4.0")", 60'000))),
       "duplicate field `version`"},
      {"/repeated-platform-key",
       Response::text(R"({"version":"1.4.0","platforms":{)" +
                      repeated(R"("windows-x86_64-nsis":)" + entry, 20'000) + "}}"),
       "duplicate field `windows-x86_64-nsis`"},
      {"/many-platforms",
       Response::text(R"({"version":"1.4.0","platforms":{)" + otherPlatforms +
                      R"("windows-x86_64":)" + entry + "}}"),
       "offer 1.4.0"},
      {"/at-the-bound", Response::text(atTheBound), "offer 1.4.0"},
      {"/past-the-bound", Response::text(pastTheBound), kDecode},
      {"/announced-past-the-bound",
       Response::stream(100ull << 30, testing::server::patternSource(100ull << 30)), kDecode},
      {"/endless-chunked", endless(Response::Framing::Chunked), kDecode},
      {"/endless-unframed", endless(Response::Framing::Close), kDecode},
      // Head and trailers share one bound, however slowly the lines come.
      {"/endless-trailers", testing::server::trailing(manifest("1.4.0"), std::nullopt), kDecode},
      {"/paced-trailers",
       testing::server::trailing(manifest("1.4.0"), 4 << 20, std::chrono::microseconds(200)),
       kDecode},
      // No transfer coding but chunked is ever undone.
      {"/gzip", Response::coded(manifest("1.4.0"), {"gzip"}), kDecode},
      {"/deflate", Response::coded(manifest("1.4.0"), {"deflate"}), kDecode},
      {"/br", Response::coded(manifest("1.4.0"), {"br"}), kDecode},
      {"/gzip-gzip-chunked", Response::coded(manifest("1.4.0"), {"gzip", "gzip", "chunked"}),
       kDecode},
      {"/two-lengths",
       Response::bytes("HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: " +
                       std::to_string(manifest("1.4.0").size()) + "\r\n\r\n" + manifest("1.4.0")),
       kDecode},
  };
  // Set once the server runs: its threads and stacks are not the check's.
  const testing_support::MemoryLimit limit(rlim_t{384} << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    server_->route(c.path, c.answer);
    std::string outcome = c.outcome;
    replaceAll(outcome, "{path}", c.path);
    EXPECT_EQ(testing::shown(testing::runCheck(testing::testUpdater({server_->url(c.path)}))),
              expand(outcome));
  }
}

// The two TLS switches of the updater's settings each reach their own check,
// through the request settings the updater makes, for the check and for the
// download of what it offers: a certificate for another name from a trusted
// authority passes with the host-name switch alone, an untrusted one for
// the right name with the certificate switch alone.
TEST(CheckTls, EachSwitchOfTheSettingsReachesItsOwnCheck) {
  using testing::server::Identity;
  struct Case {
    Identity identity;
    bool acceptInvalidCerts;
    bool acceptInvalidHostnames;
    bool accepted;
  };
  const Case cases[] = {
      // Another name, from the test authority.
      {Identity::OtherHost, false, false, false},
      {Identity::OtherHost, false, true, true},
      {Identity::OtherHost, true, false, false},
      // The right name, signed by itself.
      {Identity::SelfSigned, false, false, false},
      {Identity::SelfSigned, true, false, true},
      {Identity::SelfSigned, false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.identity)) +
                 (c.acceptInvalidCerts ? " invalid certificates" : "") +
                 (c.acceptInvalidHostnames ? " invalid host names" : ""));
    auto server = testing::startTlsServer(c.identity);
    ASSERT_TRUE(server);
    server->route("/latest.json",
                  Response::text(R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":")" +
                                 server->url("/p.exe") + R"(","signature":"c2ln"}}})"));
    server->route("/p.exe", Response::text("package"));
    json::Value value = config::updaterSettingsValue(server->url("/latest.json"), "KEY");
    value["dangerousAcceptInvalidCerts"] = c.acceptInvalidCerts;
    value["dangerousAcceptInvalidHostnames"] = c.acceptInvalidHostnames;
    auto settings = config::readUpdaterSettings(value);
    ASSERT_TRUE(settings) << settings.error();
    auto updater = makeUpdater(UpdaterParts{
        .settings = std::move(*settings),
        .appName = "Vaelt",
        .currentVersion = testing::version("0.2.3"),
        .processArgs = {"/opt/vaelt/vaelt-desktop"},
        .onBeforeExit = [] {},
        .executablePath = [] { return std::filesystem::path("/opt/vaelt/vaelt-desktop"); },
    });
    ASSERT_TRUE(updater) << updater.error().text();
    const CheckOutcome checked = testing::runCheck(*updater);
    if (!c.accepted) {
      EXPECT_EQ(testing::shown(checked),
                "error sending request for url (" + server->url("/latest.json") + ")");
      EXPECT_TRUE(server->requests().empty());
      continue;
    }
    ASSERT_TRUE(checked && checked->has_value()) << testing::shown(checked);
    // The package arrives and goes on to its signature check.
    const testing::Downloaded got = testing::runDownload(**checked);
    ASSERT_FALSE(got.bytes);
    EXPECT_FALSE(got.bytes.error().is<error::HttpClientFailure>()) << got.bytes.error().text();
    EXPECT_EQ(got.finished, 1);
  }
}

// Servers and proxies that would hold the check reading or waiting without
// end: each ends it in the line of the step it reached, the waits shortened
// for the test (the product's are 30 s).
TEST_F(CheckLoopbackTest, EndlessAndStalledAnswersEndTheCheckInItsLine) {
  using namespace std::chrono_literals;
  const std::string kDecode = "error decoding response body for url ({base}{path})";
  const std::string kRequest = "error sending request for url ({base}{path})";
  const std::string chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string body = manifest("1.4.0");
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", body.size());
  const std::string wholeChunk = chunkedHead + size + body + "\r\n";
  Response tickets = Response::text(body);
  tickets.endlessTickets = true;
  Response silent = Response::text(body);
  silent.delay = 120s;
  // Rows of endless bytes wait longer than the test: only their own bound
  // can end them in time.
  constexpr http::WaitBounds kShort{.connect = 30s, .stall = 5s};
  constexpr http::WaitBounds kLong{.connect = 30s, .stall = 120s};
  struct Case {
    const char* path;
    Response answer;
    std::string outcome;
    http::WaitBounds waits = kShort;
  };
  const Case cases[] = {
      {"/endless-extension", Response::endless(chunkedHead + "1;", 'e'), kDecode, kLong},
      {"/endless-extension-after-the-manifest", Response::endless(wholeChunk + "0;", 'e'),
       kDecode, kLong},
      {"/endless-tickets", tickets, kRequest, kLong},
      {"/silent", silent, kRequest},
      {"/trickled-head", Response::endless("HTTP/1.1 200 OK\r\nX-Slow: ", 'a', 1, 300ms),
       kRequest},
      {"/trickled-manifest", Response::endless(wholeChunk + "1000\r\n", ' ', 1, 300ms), kDecode},
  };
  std::vector<std::future<std::string>> outcomes;
  for (const auto& c : cases) {
    server_->route(c.path, c.answer);
    Updater updater = testing::testUpdater({server_->url(c.path)});
    updater.request.waits = c.waits;
    outcomes.push_back(std::async(std::launch::async, [updater = std::move(updater)] {
      return testing::shown(testing::runCheck(updater));
    }));
  }
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].path);
    std::string outcome = cases[i].outcome;
    replaceAll(outcome, "{path}", cases[i].path);
    EXPECT_EQ(outcomes[i].get(), expand(outcome));
  }

  // A proxy from the environment, as the system's settings give it.
  for (const auto& c : testing::hostileProxies()) {
    SCOPED_TRACE(c.name);
    const testing::server::ConnectProxy proxy(c.answer);
    ::setenv("https_proxy", proxy.url().c_str(), 1);
    Updater updater = testing::testUpdater({server_->url("/valid")});
    updater.request.waits = c.waits;
    EXPECT_EQ(testing::shown(testing::runCheck(updater)),
              "error sending request for url (" + server_->url("/valid") + ")");
    ::unsetenv("https_proxy");
  }
}

runtime::Task checkOnce(const Updater& updater, std::promise<CheckOutcome>& result) {
  runtime::Completion<CheckOutcome> checking(
      [&updater](std::function<void(CheckOutcome)> done) { check(updater, std::move(done)); });
  result.set_value(co_await checking);
}

// More checks than the run time has workers, each in a task of its own: the
// server answers none of them until all are in flight at once, which no
// check could be if its wait held a worker.
TEST_F(CheckLoopbackTest, WaitingChecksHoldNoThread) {
  const std::size_t count = 2 * std::max(2U, std::thread::hardware_concurrency()) + 2;
  server_->route("/together", [this, count](const testing::server::Request&) {
    if (!server_->waitForRequests(count, std::chrono::seconds(30))) return Response::empty(503);
    return Response::text(manifest("1.4.0"));
  });
  const Updater updater = testing::testUpdater({server_->url("/together")});
  std::vector<std::promise<CheckOutcome>> results(count);
  for (auto& result : results) spawn(checkOnce(updater, result));
  for (auto& result : results) {
    auto future = result.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(testing::shown(future.get()), "offer 1.4.0");
  }
}

}  // namespace
}  // namespace vaelt::update
