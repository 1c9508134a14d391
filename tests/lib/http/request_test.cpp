// What goes out: the request line and headers, the refusals made before
// anything is sent, and credentials taken from the URL.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "lib/http/fetch.hpp"

namespace vaelt::http::testing {
namespace {

using server::Response;

std::vector<std::pair<std::string, std::string>> headersOf(const server::Request& request) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : request.headers) out.emplace_back(name, value);
  return out;
}

TEST(Request, SendsAGetWithTheGivenHeadersAndNothingElse) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/desktop/latest.json", Response::text("{}"));
  const std::string host = "localhost:" + std::to_string(server->port());
  struct Case {
    std::vector<Header> given;
    std::vector<std::pair<std::string, std::string>> sent;
  };
  const std::vector<Case> cases = {
      // The given Accept takes the place of the client's own.
      {{{"Accept", "application/json"}},
       {{"Host", host}, {"User-Agent", "vaelt-test/1.0"}, {"Accept", "application/json"}}},
      {{{"Accept", "application/octet-stream"}, {"X-Trace", "a b"}, {"X-Empty", ""}},
       {{"Host", host},
        {"User-Agent", "vaelt-test/1.0"},
        {"Accept", "application/octet-stream"},
        {"X-Trace", "a b"},
        {"X-Empty", ""}}},
      {{}, {{"Host", host}, {"User-Agent", "vaelt-test/1.0"}, {"Accept", "*/*"}}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    Request request = requestFor(server->url("/desktop/latest.json?v=0.2.3"));
    request.headers = cases[i].given;
    const Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    auto exchange = server->waitForExchange(i, std::chrono::seconds(10));
    ASSERT_TRUE(exchange);
    const server::Request& seen = exchange->request;
    EXPECT_EQ(seen.method, "GET");
    EXPECT_EQ(seen.target, "/desktop/latest.json?v=0.2.3");
    EXPECT_EQ(seen.version, "HTTP/1.1");
    // No Accept-Encoding (the answer comes as it is), no upgrade, no TE.
    EXPECT_EQ(headersOf(seen), cases[i].sent) << i;
  }
}

TEST(Request, GivesTheFinalHeadWithEveryHeaderOfTheAnswer) {
  auto server = startServer();
  ASSERT_TRUE(server);
  Response answer = Response::text("{}");
  answer.headers.push_back({"X-Twice", "one"});
  answer.headers.push_back({"x-twice", "two"});
  answer.headers.push_back({"X-Blank", ""});
  server->route("/x", answer);
  const Outcome outcome = fetch(requestFor(server->url("/x")));
  ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
  const ResponseHead& head = **outcome.result;
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.url, server->url("/x"));
  EXPECT_EQ(head.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(head.header("X-TWICE"), "one");  // the first of its name
  EXPECT_EQ(head.header("x-blank"), "");
  EXPECT_EQ(head.header("x-missing"), std::nullopt);
  EXPECT_EQ(head.headers.size(), 5u);  // the three above, Content-Type and Content-Length
  EXPECT_EQ(outcome.heads, 1);
  EXPECT_EQ(outcome.dones, 1);
  EXPECT_EQ(outcome.body, "{}");
}

// Old servers fold a long value onto a second line and pad around the colon.
TEST(Request, ReadsAFoldedOrPaddedFieldAsOneTrimmedValue) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/f", server::Response::bytes("HTTP/1.1 200 OK\r\nX-Fold: one\r\n  two\r\n"
                                              "X-Padded \t:  v \t\r\nContent-Length: 2\r\n\r\nok"));
  const Outcome outcome = fetch(requestFor(server->url("/f")));
  ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
  const ResponseHead& head = **outcome.result;
  EXPECT_EQ(head.header("x-fold"), "one two");
  EXPECT_EQ(head.header("x-padded"), "v");
  EXPECT_EQ(head.headers.size(), 3u);
  EXPECT_EQ(outcome.body, "ok");
}

TEST(Request, RefusesWhatItMustNotSendBeforeConnecting) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string url;
    std::vector<Header> headers;
    std::optional<std::string> proxy;
    std::string text;
    std::string userAgent = "vaelt-test/1.0";
  };
  const std::vector<Case> cases = {
      {"ftp://localhost:" + port + "/vaelt.exe",
       {},
       {},
       "builder error for url (ftp://localhost:" + port + "/vaelt.exe)"},
      {"ftp://user:secret@localhost:" + port + "/",
       {},
       {},
       "builder error for url (ftp://localhost:" + port + "/)"},
      {"file:///etc/passwd", {}, {}, "builder error for url (file:///etc/passwd)"},
      {"mailto:someone@localhost", {}, {}, "builder error for url (mailto:someone@localhost)"},
      // Text that is no URL names nothing, since its credentials cannot be found.
      {"//user:secret@localhost:" + port + "/", {}, {}, "builder error"},
      {"http://localhost:99999/", {}, {}, "builder error"},
      // A value that would end its line and add a header of its own.
      {"http://localhost:" + port + "/",
       {{"X-Note", "a\r\nX-Injected: 1"}},
       {},
       "builder error for url (http://localhost:" + port + "/)"},
      {"http://localhost:" + port + "/",
       {{"Bad Name", "x"}},
       {},
       "builder error for url (http://localhost:" + port + "/)"},
      {"http://localhost:" + port + "/",
       {},
       {},
       "builder error for url (http://localhost:" + port + "/)",
       "vaelt/1\nX-Injected: 1"},
      {"http://localhost:" + port + "/",
       {},
       "ftp://proxy.localhost:21",
       "builder error for url (http://localhost:" + port + "/)"},
      {"http://localhost:" + port + "/",
       {},
       "no proxy at all",
       "builder error for url (http://localhost:" + port + "/)"},
  };
  for (const auto& c : cases) {
    Request request = requestFor(c.url);
    request.headers = c.headers;
    request.proxy = c.proxy;
    request.userAgent = c.userAgent;
    const Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.result && !outcome.result->has_value()) << c.url;
    EXPECT_EQ(outcome.result->error().kind, Error::Kind::Builder) << c.url;
    EXPECT_EQ(errorText(outcome), c.text);
    EXPECT_EQ(outcome.heads, 0) << c.url;
  }
  EXPECT_EQ(server->connections(), 0u);
}

TEST(Request, SendsUrlCredentialsAsBasicAuthorizationAndShowsThemNowhere) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/private", Response::text("ok"));
  const std::string port = std::to_string(server->port());
  struct Case {
    std::string url;
    server::Credentials sent;
  };
  const std::vector<Case> cases = {
      {"http://updater:s3cret@localhost:" + port + "/private", {"updater", "s3cret"}},
      // Percent-encoded in the URL, sent decoded.
      {"http://us%40er:p%3Ass%20w@localhost:" + port + "/private", {"us@er", "p:ss w"}},
      {"http://onlyuser@localhost:" + port + "/private", {"onlyuser", ""}},
      {"http://:onlypass@localhost:" + port + "/private", {"", "onlypass"}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Outcome outcome = fetch(requestFor(cases[i].url));
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    EXPECT_EQ((*outcome.result)->url, "http://localhost:" + port + "/private");
    EXPECT_EQ(outcome.head->url, "http://localhost:" + port + "/private");
    auto exchange = server->waitForExchange(i, std::chrono::seconds(10));
    ASSERT_TRUE(exchange);
    EXPECT_EQ(exchange->request.target, "/private");
    EXPECT_EQ(exchange->request.count("authorization"), 1u);
    EXPECT_EQ(exchange->request.basic, cases[i].sent) << cases[i].url;
  }

  // A failure names the address without them.
  const std::string closed = std::to_string(closedPort());
  const Outcome failed = fetch(requestFor("http://updater:s3cret@127.0.0.1:" + closed + "/pkg"));
  EXPECT_EQ(errorText(failed),
            "error sending request for url (http://127.0.0.1:" + closed + "/pkg)");
}

}  // namespace
}  // namespace vaelt::http::testing
