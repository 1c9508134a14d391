// Redirects: up to ten followed, only to http and https (or to https only),
// and credentials kept to the origin they were given for.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/fetch.hpp"

namespace vaelt::http::testing {
namespace {

using server::Response;

// /hop/N redirects to /hop/N-1; /hop/0 answers.
void routeHops(server::Server& server, int count) {
  for (int n = 1; n <= count; ++n) {
    server.route("/hop/" + std::to_string(n), Response::redirect("/hop/" + std::to_string(n - 1)));
  }
  server.route("/hop/0", Response::text("arrived"));
}

TEST(Redirect, FollowsTenInARowAndFailsOnTheEleventh) {
  auto server = startServer();
  ASSERT_TRUE(server);
  routeHops(*server, 11);

  const Outcome ten = fetch(requestFor(server->url("/hop/10")));
  ASSERT_TRUE(ten.result && ten.result->has_value()) << errorText(ten);
  EXPECT_EQ((*ten.result)->url, server->url("/hop/0"));
  EXPECT_EQ(ten.body, "arrived");
  EXPECT_EQ(ten.heads, 1);  // only the final answer's head
  EXPECT_EQ(ten.head->status, 200);
  EXPECT_EQ(server->requests().size(), 11u);

  // The eleventh redirect comes from /hop/1, which the error names.
  const Outcome eleven = fetch(requestFor(server->url("/hop/11")));
  EXPECT_EQ(errorText(eleven), "error following redirect for url (" + server->url("/hop/1") + ")");
  EXPECT_EQ(eleven.heads, 0);
  const auto requests = server->requests();
  ASSERT_EQ(requests.size(), 22u);
  EXPECT_EQ(requests.back().target, "/hop/1");
}

// The bound on head and trailer lines is each hop's own: a chain whose heads
// together pass it, each well within it, is followed to its end.
TEST(Redirect, EachHopsHeadIsBoundOnItsOwn) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // About 120 KB a head, so that three heads pass the bound of 256 KiB.
  const std::vector<server::Header> wide = {{"X-Wide-1", std::string(60'000, 'v')},
                                            {"X-Wide-2", std::string(60'000, 'w')}};
  for (int n = 1; n <= 3; ++n) {
    Response hop = Response::redirect("/wide/" + std::to_string(n - 1));
    hop.headers.insert(hop.headers.end(), wide.begin(), wide.end());
    server->route("/wide/" + std::to_string(n), hop);
  }
  Response end = Response::text("arrived");
  end.headers = wide;
  server->route("/wide/0", end);
  const Outcome outcome = fetch(requestFor(server->url("/wide/3")));
  ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
  EXPECT_EQ(outcome.body, "arrived");
  EXPECT_EQ(server->requests().size(), 4u);
}

TEST(Redirect, FollowsEveryRedirectStatusToRelativeAndAbsoluteAddresses) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/desktop/pkg/vaelt.exe", Response::text("package"));
  struct Case {
    int status;
    std::string location;
  };
  const std::vector<Case> cases = {
      {301, "/desktop/pkg/vaelt.exe"},
      {302, "pkg/vaelt.exe"},
      {303, "./pkg/../pkg/vaelt.exe"},
      {307, "//127.0.0.1:" + std::to_string(server->port()) + "/desktop/pkg/vaelt.exe"},
      {308, server->url("/desktop/pkg/vaelt.exe")},
  };
  for (const auto& c : cases) {
    server->route("/desktop/latest", Response::redirect(c.location, c.status));
    const Outcome outcome = fetch(requestFor(server->url("/desktop/latest")));
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << c.status << errorText(outcome);
    EXPECT_EQ(outcome.body, "package") << c.status;
    EXPECT_TRUE((*outcome.result)->url.ends_with("/desktop/pkg/vaelt.exe")) << c.status;
  }
}

TEST(Redirect, AnswersThatAreNoRedirectToFollowAreFinal) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/elsewhere", Response::text("should not be asked"));
  Response multiple = Response::redirect("/elsewhere", 300);
  Response notModified = Response::redirect("/elsewhere", 304);
  Response withoutLocation = Response::text("moved, but where?", 302);
  for (const auto& answer : {multiple, notModified, withoutLocation}) {
    server->route("/start", answer);
    const Outcome outcome = fetch(requestFor(server->url("/start")), false);
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    EXPECT_EQ((*outcome.result)->status, answer.status);
    EXPECT_EQ(outcome.heads, 1);
  }
  for (const auto& request : server->requests()) EXPECT_EQ(request.target, "/start");
}

TEST(Redirect, ARedirectThatCannotBeFollowedFailsBeforeAnyRequestThere) {
  auto ftp = startServer();  // stands where the refused addresses point
  auto server = startServer();
  ASSERT_TRUE(ftp && server);
  const std::string port = std::to_string(ftp->port());
  const std::vector<std::string> locations = {
      "ftp://localhost:" + port + "/vaelt.exe",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "http://[::1:" + port + "/",  // no URL
      "http://localhost:99999/",
  };
  for (const auto& location : locations) {
    server->route("/start", Response::redirect(location));
    const Outcome outcome = fetch(requestFor(server->url("/start")));
    EXPECT_EQ(errorText(outcome),
              "error following redirect for url (" + server->url("/start") + ")")
        << location;
  }
  EXPECT_EQ(ftp->connections(), 0u);
}

// A request that asks for https redirects only keeps to https on every hop;
// one to plain http fails before anything is sent there.
TEST(Redirect, HttpsOnlyRedirectsNeverReachPlainHttp) {
  auto plain = startServer();
  auto secure = startTlsServer();
  ASSERT_TRUE(plain && secure);
  plain->route("/end", Response::text("plain"));
  secure->route("/end", Response::text("secure"));
  secure->route("/to-http", Response::redirect(plain->url("/end")));
  secure->route("/to-https", Response::redirect("/end"));
  secure->route("/via-https-to-http", Response::redirect("/to-http"));
  struct Case {
    const char* start;
    bool httpsOnly;
    const char* body;       // none: the redirect error
    const char* refusedAt;  // the hop whose redirect was refused
  };
  const Case cases[] = {
      {"/to-http", false, "plain", nullptr},
      {"/to-http", true, nullptr, "/to-http"},
      {"/to-https", true, "secure", nullptr},
      {"/via-https-to-http", true, nullptr, "/to-http"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.start) + (c.httpsOnly ? " https only" : ""));
    const std::size_t before = plain->connections();
    Request request = requestFor(secure->url(c.start));
    request.httpsRedirectsOnly = c.httpsOnly;
    const Outcome outcome = fetch(request);
    if (c.body != nullptr) {
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
      EXPECT_EQ(outcome.body, c.body);
      continue;
    }
    EXPECT_EQ(errorText(outcome),
              "error following redirect for url (" + secure->url(c.refusedAt) + ")");
    EXPECT_EQ(outcome.heads, 0);
    EXPECT_EQ(plain->connections(), before);
  }
}

TEST(Redirect, CredentialsGoOnlyToTheOriginTheyWereGivenFor) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string port = std::to_string(server->port());
  server->route("/end", Response::text("end"));
  // localhost and 127.0.0.1 are one server but two origins.
  server->route("/same", Response::redirect("http://localhost:" + port + "/end"));
  server->route("/cross", Response::redirect("http://127.0.0.1:" + port + "/end"));
  server->route("/cross-with-own",
                Response::redirect("http://other:pw2@127.0.0.1:" + port + "/end"));
  const server::Credentials user{"user", "pw"};
  struct Case {
    std::string start;
    bool urlCredentials;  // user:pw in the request's URL
    Header header;        // the caller's own, with an identity or not
    std::optional<server::Credentials> basicAtEnd;
    bool headerAtEnd;
  };
  const Header cookie{"Cookie", "session=1"};
  const Header authorization{"Authorization", "Bearer t0ken"};
  const Header proxyAuthorization{"Proxy-Authorization", "Basic cHJveHk6cHc="};
  const Header accept{"Accept", "application/octet-stream"};
  const std::vector<Case> cases = {
      {"/same", true, cookie, user, true},
      {"/cross", true, cookie, std::nullopt, false},
      {"/cross-with-own", true, cookie, server::Credentials{"other", "pw2"}, false},
      {"/same", false, authorization, std::nullopt, true},
      {"/cross", false, authorization, std::nullopt, false},
      {"/same", false, proxyAuthorization, std::nullopt, true},
      {"/cross", false, proxyAuthorization, std::nullopt, false},
      {"/cross", true, accept, std::nullopt, true},
  };
  std::size_t index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.start + " with " + c.header.name);
    Request request = requestFor(std::string(c.urlCredentials ? "http://user:pw@" : "http://") +
                                 "localhost:" + port + c.start);
    request.headers = {c.header};
    const Outcome outcome = fetch(request);
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    EXPECT_EQ((*outcome.result)->url.find("pw"), std::string::npos);
    auto first = server->waitForExchange(index++, std::chrono::seconds(10));
    auto end = server->waitForExchange(index++, std::chrono::seconds(10));
    ASSERT_TRUE(first && end);
    if (c.urlCredentials) {
      EXPECT_EQ(first->request.basic, user);
    }
    EXPECT_EQ(first->request.header(c.header.name), c.header.value);
    EXPECT_EQ(end->request.target, "/end");
    EXPECT_EQ(end->request.basic, c.basicAtEnd);
    if (c.headerAtEnd) {
      EXPECT_EQ(end->request.header(c.header.name), c.header.value);
    } else {
      EXPECT_EQ(end->request.count(c.header.name), 0u);
    }
  }
}

}  // namespace
}  // namespace vaelt::http::testing
