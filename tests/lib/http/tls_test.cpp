// TLS: certificates and host names verified unless a flag says otherwise,
// against the system's authorities (here with the test authority added).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/fetch.hpp"

namespace vaelt::http::testing {
namespace {

using server::Identity;
using server::Response;

// Runs every pairing of the two flags against three server identities, and any refusal must come
// before the request reaches the server.
TEST(Tls, VerifiesCertificateAndHostNameAsTheFlagsSay) {
  struct Case {
    Identity identity;
    bool verifyCertificates;
    bool verifyHostnames;
    bool accepted;
  };
  const Case cases[] = {
      {Identity::Localhost, true, true, true},
      {Identity::SelfSigned, true, true, false},
      {Identity::SelfSigned, true, false, false},
      {Identity::SelfSigned, false, true, true},
      {Identity::OtherHost, true, true, false},
      {Identity::OtherHost, true, false, true},
      // Not checking the certificate still checks the name in it.
      {Identity::OtherHost, false, true, false},
      {Identity::OtherHost, false, false, true},
  };
  // A new server is started for each case, since the identity it presents is chosen when it
  // starts.
  for (const auto& c : cases) {
    auto server = startTlsServer(c.identity);
    ASSERT_TRUE(server);
    server->route("/latest.json", Response::text("{}"));
    Request request = requestFor(server->url("/latest.json"));
    request.verifyCertificates = c.verifyCertificates;
    request.verifyHostnames = c.verifyHostnames;
    const Outcome outcome = fetch(request);
    // The identity shows by its number, followed by whichever checks were on.
    const std::string label = std::to_string(static_cast<int>(c.identity)) +
                              (c.verifyCertificates ? " certificates" : "") +
                              (c.verifyHostnames ? " host names" : "");
    if (c.accepted) {
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << label << errorText(outcome);
      EXPECT_EQ(outcome.body, "{}") << label;
    } else {
      EXPECT_EQ(errorText(outcome), "error sending request for url (" + request.url + ")") << label;
      // An empty request list shows the client gave up before its request reached the server.
      EXPECT_TRUE(server->requests().empty()) << label;
    }
  }
}

TEST(Tls, ReachesEveryNameTheLoopbackCertificateCarries) {
  auto server = startTlsServer();
  ASSERT_TRUE(server);
  server->route("/desktop/latest.json", Response::text("{}"));
  // Each name is fetched in turn from the one server, and the result's url must name the same host
  // that was asked for.
  for (const char* host : {"localhost", "download.vaelt.localhost", "127.0.0.1"}) {
    const Outcome outcome = fetch(requestFor(server->url("/desktop/latest.json", host)));
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << host << errorText(outcome);
    EXPECT_EQ((*outcome.result)->url, server->url("/desktop/latest.json", host));
  }
}

// A body cut off over TLS must end the same way as over a plain connection, both with a declared
// length and with chunked framing.
TEST(Tls, ABodyCutOffMidWayIsABodyError) {
  auto server = startTlsServer();
  ASSERT_TRUE(server);
  const std::uint64_t length = 1024 * 1024;
  for (const auto framing : {Response::Framing::Length, Response::Framing::Chunked}) {
    Response cut = Response::stream(length, server::patternSource(length));
    cut.framing = framing;
    // The server closes the connection after 524288 of the 1048576 bytes, half way through the
    // body.
    cut.closeAfter = length / 2;
    server->route("/cut", cut);
    const Outcome outcome = fetch(requestFor(server->url("/cut")));
    EXPECT_EQ(errorText(outcome),
              "request or response body error for url (" + server->url("/cut") + ")");
    // The head still arrives exactly once, so the error belongs to the body and not to the
    // request.
    EXPECT_EQ(outcome.heads, 1);
  }
}

}  // namespace
}  // namespace vaelt::http::testing
