// Servers and proxies that would keep a hop reading or waiting without end:
// each hop ends in its line, after bounded bytes and time. The rows of a
// table run at once, each its own request, so the waits overlap.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/fetch.hpp"
#include "support/https/connect_proxy.hpp"
#include "support/memory_limit.hpp"
#include "support/standard_error.hpp"

namespace vaelt::http::testing {
namespace {

using namespace std::chrono_literals;
using server::ConnectProxy;
using server::Response;

constexpr const char* kRequestError = "error sending request";
constexpr const char* kBodyError = "request or response body error";
const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";

// The stall shortened for the test (the product waits 30 s); connecting keeps
// its 30 s but in the rows about it, as a loaded machine may take seconds to
// shake hands.
constexpr WaitBounds kShortWaits{.connect = 30s, .stall = 5s};

struct Row {
  const char* name;
  Response answer;                               // the server's, at the row's own path
  std::optional<server::BodySource> proxy = {};  // the request goes through a proxy answering so
  const char* failure = nullptr;                 // none: the body arrives whole
  CURLcode cause = CURLE_OK;
  WaitBounds waits = kShortWaits;
  std::optional<std::string> url = {};  // an address of its own instead of the server's
};

// Starts every row's request, then checks each outcome.
void runRows(server::Server& server, const std::vector<Row>& rows) {
  std::vector<std::unique_ptr<ConnectProxy>> proxies;
  std::vector<std::unique_ptr<Watch>> watches;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string path = "/row/" + std::to_string(i);
    server.route(path, rows[i].answer);
    Request request =
        requestFor(rows[i].url.value_or(server.url(path, "download.vaelt.localhost")));
    request.waits = rows[i].waits;
    if (rows[i].proxy) {
      proxies.push_back(std::make_unique<ConnectProxy>(*rows[i].proxy));
      request.proxy = proxies.back()->url();
    }
    watches.push_back(std::make_unique<Watch>(std::move(request)));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    const Row& row = rows[i];
    ASSERT_TRUE(watches[i]->wait(60s)) << "no outcome";
    const Outcome outcome = watches[i]->outcome();
    const std::string url =
        row.url.value_or(server.url("/row/" + std::to_string(i), "download.vaelt.localhost"));
    if (row.failure == nullptr) {
      EXPECT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
      continue;
    }
    EXPECT_EQ(errorText(outcome), std::string(row.failure) + " for url (" + url + ")");
    ASSERT_TRUE(outcome.result && !outcome.result->has_value());
    EXPECT_EQ(outcome.result->error().cause, row.cause);
  }
}

// `length` bytes of body, `piece` bytes every `pace`.
Response paced(std::uint64_t length, std::size_t piece, std::chrono::milliseconds pace) {
  return Response::stream(
      length, [left = length, piece, pace](std::span<std::uint8_t> out) mutable {
        if (left == 0) return std::size_t{0};
        std::this_thread::sleep_for(pace);
        const std::size_t n = std::min<std::uint64_t>({out.size(), piece, left});
        std::fill_n(out.begin(), n, std::uint8_t{'p'});
        left -= n;
        return n;
      });
}

// `body` framed in chunks of `size` bytes.
std::string smallChunks(const std::string& body, std::size_t size) {
  std::string framed;
  for (std::size_t at = 0; at < body.size(); at += size) {
    const std::string piece = body.substr(at, size);
    char length[16];
    std::snprintf(length, sizeof length, "%zx\r\n", piece.size());
    framed += length + piece + "\r\n";
  }
  return framed + "0\r\n\r\n";
}

// What is not body -- chunk sizes with their extensions, TLS messages, a
// proxy's answer to CONNECT -- has a bound of a few hundred KiB per hop,
// which libcurl alone would not keep: it reads a chunk extension or a
// proxy's body without showing it to any other callback. The refusal is the
// client's own (an aborted hop, not a time-out), in bounded memory.
TEST(Hostile, WhatIsNotBodyHasABoundOnEveryHop) {
  auto server = startTlsServer();
  ASSERT_TRUE(server);
  const std::string body(1 << 20, 'b');
  const std::string proxy407 = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  Response tickets = Response::text("never sent");
  tickets.endlessTickets = true;
  const std::vector<Row> rows = {
      {"a chunk extension without end",
       Response::endless(kChunkedHead + "1;", 'e'),
       {},
       kBodyError,
       CURLE_ABORTED_BY_CALLBACK},
      {"blanks after a chunk size without end",
       Response::endless(kChunkedHead + "1", ' '),
       {},
       kBodyError,
       CURLE_ABORTED_BY_CALLBACK},
      {"a last chunk's extension without end after the body",
       Response::endless(kChunkedHead + "5\r\nhello\r\n0;", 'e'),
       {},
       kBodyError,
       CURLE_ABORTED_BY_CALLBACK},
      {"session tickets without end", tickets, {}, kRequestError, CURLE_ABORTED_BY_CALLBACK},
      {"a proxy's 407 with a body of a vast length", Response::text("unreached"),
       server::endlessSource(proxy407 + "Content-Length: 999999999999999\r\n\r\n", 'x'),
       kRequestError, CURLE_ABORTED_BY_CALLBACK},
      {"a proxy's 407 with a chunked body without end", Response::text("unreached"),
       server::endlessSource(proxy407 + "Transfer-Encoding: chunked\r\n\r\n7fffffff\r\n", 'x'),
       kRequestError, CURLE_ABORTED_BY_CALLBACK},
      {"a proxy's 407 with a chunk extension without end", Response::text("unreached"),
       server::endlessSource(proxy407 + "Transfer-Encoding: chunked\r\n\r\n1;", 'e'), kRequestError,
       CURLE_ABORTED_BY_CALLBACK},
      // What a real server may send stays within it.
      {"a body in small chunks", Response::bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: "
                                                 "chunked\r\n\r\n" +
                                                 smallChunks(body, 16))},
  };
  // Room for the threads of the server and the proxies, one per row.
  const testing_support::MemoryLimit limit(rlim_t{256} << 20);
  // The bytes are counted in libcurl's verbose mode, whose text must go
  // nowhere.
  const testing_support::StandardErrorCapture standardError;
  runRows(*server, rows);
  EXPECT_EQ(standardError.text(), "");
}

// Body earns no room for what follows it: past a long body, an endless last
// chunk's extension is cut off after the same bound as anywhere else, not
// after as much again as the body. What the server gets out also fills the
// socket buffers and what libcurl reads before it looks at the bound (up to
// 100 reads of 100 KiB): some 20 MiB at most.
TEST(Hostile, WhatIsNotBodyInARowHasTheSameBoundAfterALongBody) {
  auto server = startServer();
  ASSERT_TRUE(server);
  constexpr std::size_t kBody = 64 << 20;
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", kBody);
  server->route("/long",
                Response::endless(kChunkedHead + size + std::string(kBody, 'b') + "\r\n0;", 'e'));
  Request request = requestFor(server->url("/long"));
  request.waits = kShortWaits;
  const Outcome outcome = fetch(request);
  EXPECT_EQ(errorText(outcome),
            std::string(kBodyError) + " for url (" + server->url("/long") + ")");
  EXPECT_EQ(outcome.body.size(), kBody);
  const auto exchange = server->waitForExchange(0, 10s);
  ASSERT_TRUE(exchange);
  EXPECT_LT(exchange->bodyBytesSent, kBody + (32 << 20));
}

// A hop that waits -- for its connection, for its head, or for a body that
// trickles -- fails as timed out once it has moved too little for too long,
// so a byte now and then cannot hold it; a slow download that keeps moving
// is not cut off, since there is no bound on the whole request.
TEST(Hostile, AStallEndsTheHopAndASlowSteadyBodyDoesNot) {
  auto server = startTlsServer();
  auto plain = startServer();
  ASSERT_TRUE(server && plain);
  Response silent = Response::text("late");
  silent.delay = 120s;
  constexpr WaitBounds kConnectOnly{.connect = 5s, .stall = 120s};
  const std::vector<Row> rows = {
      {"a head that never comes", silent, {}, kRequestError, CURLE_OPERATION_TIMEDOUT},
      {"a head a byte at a time",
       Response::endless("HTTP/1.1 200 OK\r\nX-Slow: ", 'a', 1, 300ms),
       {},
       kRequestError,
       CURLE_OPERATION_TIMEDOUT},
      {"a body a byte at a time",
       Response::endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 'a', 1, 300ms),
       {},
       kBodyError,
       CURLE_OPERATION_TIMEDOUT},
      {"a chunk extension a byte at a time",
       Response::endless(kChunkedHead + "5\r\nhello\r\n1;", 'e', 1, 300ms),
       {},
       kBodyError,
       CURLE_OPERATION_TIMEDOUT},
      // 16 KiB/s for twice the stall's bound.
      {"a slow but steady body", paced(160 * 1024, 1024, 62ms)},
      {"a proxy that never answers CONNECT", Response::text("unreached"), server::BodySource{},
       kRequestError, CURLE_OPERATION_TIMEDOUT, kConnectOnly},
      {"a TLS handshake that never ends",
       Response::text("unreached"),
       {},
       kRequestError,
       CURLE_OPERATION_TIMEDOUT,
       kConnectOnly,
       "https://localhost:" + std::to_string(plain->port()) + "/tls"},
      {"a proxy that answers CONNECT a byte at a time", Response::text("unreached"),
       server::endlessSource("HTTP/1.1 200 Connection established\r\nX-Slow: ", 'a', 1, 300ms),
       kRequestError, CURLE_OPERATION_TIMEDOUT, kConnectOnly},
  };
  runRows(*server, rows);
}

}  // namespace
}  // namespace vaelt::http::testing
