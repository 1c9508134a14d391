// What comes back: statuses, bodies in every framing, bodies that are not
// wanted, bodies that break off, and failures before any answer.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/http/fetch.hpp"
#include "support/memory_limit.hpp"

namespace vaelt::http::testing {
namespace {

using server::Response;

constexpr std::uint64_t kHuge = 64ull << 20;  // more than any socket buffer holds

std::string pattern(std::uint64_t length) {
  std::string bytes(length, '\0');
  auto source = server::patternSource(length);
  source({reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()});
  return bytes;
}

TEST(Response, EveryStatusReachesOnHeadAndADeclinedBodyIsNotRead) {
  auto server = startServer();
  ASSERT_TRUE(server);
  struct Case {
    int status;
    bool hasBody;
  };
  const Case cases[] = {{200, true}, {204, false}, {304, false},
                        {404, true}, {500, true},  {599, true}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const int status = cases[i].status;
    Response answer = cases[i].hasBody ? Response::stream(kHuge, server::patternSource(kHuge))
                                       : Response::empty(status);
    answer.status = status;
    if (status == 599) answer.reason = "";
    server->route("/status", answer);
    const Outcome outcome = fetch(requestFor(server->url("/status")), false);
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << status << errorText(outcome);
    EXPECT_EQ((*outcome.result)->status, status);
    EXPECT_EQ(outcome.heads, 1) << status;
    ASSERT_TRUE(outcome.head);
    EXPECT_EQ(outcome.head->status, status);
    EXPECT_EQ(outcome.body, "") << status;
    // The server could not hand over the body: the client went away.
    auto exchange = server->waitForExchange(i, std::chrono::seconds(30));
    ASSERT_TRUE(exchange) << status;
    if (cases[i].hasBody) {
      EXPECT_FALSE(exchange->bodyComplete) << status;
      EXPECT_LT(exchange->bodyBytesSent, kHuge) << status;
    }
  }
}

TEST(Response, ReadsTheBodyWholeInEveryFraming) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::uint64_t length = 3 * 1024 * 1024 + 7;
  const std::string expected = pattern(length);
  struct Case {
    Response::Framing framing;
    std::vector<server::Header> headers;
  };
  const std::vector<Case> cases = {
      {Response::Framing::Length, {}},
      {Response::Framing::Chunked, {}},
      {Response::Framing::Close, {}},
      // A garbled, negative, overlong or wrong length changes nothing where
      // the body has framing of its own or ends with the connection.
      {Response::Framing::Close, {{"Content-Length", "banana"}}},
      {Response::Framing::Close, {{"Content-Length", "-5"}}},
      {Response::Framing::Close, {{"Content-Length", "1 2"}}},
      {Response::Framing::Close, {{"Content-Length", "99999999999999999999999"}}},
      {Response::Framing::Chunked, {{"Content-Length", "banana"}}},
      {Response::Framing::Chunked, {{"Content-Length", "5"}}},
      {Response::Framing::Length, {{"Content-Length", "+" + std::to_string(length)}}},
  };
  for (const auto& c : cases) {
    Response answer = Response::stream(length, server::patternSource(length));
    answer.framing = c.framing;
    answer.headers.insert(answer.headers.end(), c.headers.begin(), c.headers.end());
    server->route("/pkg", answer);
    const Outcome outcome = fetch(requestFor(server->url("/pkg")));
    const std::string label = c.headers.empty() ? "" : c.headers[0].value;
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << label << errorText(outcome);
    EXPECT_EQ(outcome.body.size(), expected.size()) << label;
    EXPECT_TRUE(outcome.body == expected) << label;
    EXPECT_EQ(outcome.heads, 1);
    EXPECT_EQ(outcome.dones, 1);
  }
}

TEST(Response, ContentLengthEndsTheBodyWhileTheServerKeepsTheConnection) {
  auto server = startServer();
  ASSERT_TRUE(server);
  // The server keeps the connection open after a framed answer; waiting
  // for its end would never finish. A zero length ends at the head.
  for (const std::string& body : {std::string("hello"), std::string()}) {
    server->route("/keep", Response::text(body));
    const Outcome outcome = fetch(requestFor(server->url("/keep")));
    ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    EXPECT_EQ(outcome.body, body);
  }
}

TEST(Response, ABodyThatBreaksOffIsABodyError) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::uint64_t length = 1024 * 1024;
  Response framed = Response::stream(length, server::patternSource(length));
  framed.closeAfter = length / 2;
  Response chunked = framed;
  chunked.framing = Response::Framing::Chunked;
  const std::vector<Response> cases = {
      framed,
      chunked,
      Response::bytes("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\nzz\r\n"),
      Response::bytes("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhello"),
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    server->route("/cut", cases[i]);
    const Outcome outcome = fetch(requestFor(server->url("/cut")));
    ASSERT_TRUE(outcome.result && !outcome.result->has_value()) << i;
    EXPECT_EQ(errorText(outcome),
              "request or response body error for url (" + server->url("/cut") + ")");
    EXPECT_EQ(outcome.heads, 1) << i;
  }
}

TEST(Response, AChunkTheCallerRefusesEndsTheTransferWithABodyError) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/pkg", Response::stream(kHuge, server::patternSource(kHuge)));
  Watch watch(requestFor(server->url("/pkg")));
  watch.refuseChunks();
  ASSERT_TRUE(watch.wait());
  const Outcome outcome = watch.outcome();
  EXPECT_EQ(errorText(outcome),
            "request or response body error for url (" + server->url("/pkg") + ")");
  auto exchange = server->waitForExchange(0, std::chrono::seconds(30));
  ASSERT_TRUE(exchange);
  EXPECT_FALSE(exchange->bodyComplete);
}

TEST(Response, ABodyPastTheRequestsBoundIsABodyErrorAndNoneOfTheExcessIsPassedOn) {
  auto server = startServer();
  ASSERT_TRUE(server);
  constexpr std::uint64_t kBound = 100'000;
  const auto answer = [](std::uint64_t length, Response::Framing framing) {
    Response response = Response::stream(length, server::patternSource(length));
    response.framing = framing;
    return response;
  };
  struct Case {
    const char* name;
    Response response;
    bool read;                 // whole, within the bound
    std::uint64_t passedOnAtMost;  // body bytes onChunk may see
  };
  const Case cases[] = {
      {"announced at the bound", answer(kBound, Response::Framing::Length), true, kBound},
      {"sent at the bound, unannounced", answer(kBound, Response::Framing::Chunked), true, kBound},
      {"ended by the connection at the bound", answer(kBound, Response::Framing::Close), true,
       kBound},
      // An announced length past the bound ends the answer before its body.
      {"announced past it", answer(kHuge, Response::Framing::Length), false, 0},
      {"announced one byte past it", answer(kBound + 1, Response::Framing::Length), false, 0},
      {"sent past it, unannounced", answer(kHuge, Response::Framing::Chunked), false, kBound},
      {"one byte past it, unannounced", answer(kBound + 1, Response::Framing::Close), false,
       kBound},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->route("/bounded", c.response);
    Request request = requestFor(server->url("/bounded"));
    request.maxBodyBytes = kBound;
    const Outcome outcome = fetch(std::move(request));
    ASSERT_TRUE(outcome.result);
    EXPECT_LE(outcome.body.size(), c.passedOnAtMost);
    if (c.read) {
      ASSERT_TRUE(outcome.result->has_value()) << errorText(outcome);
      EXPECT_EQ(outcome.body.size(), kBound);
    } else {
      EXPECT_EQ(errorText(outcome),
                "request or response body error for url (" + server->url("/bounded") + ")");
    }
  }
}

// Only chunked is taken; any other transfer coding is refused before a byte
// of the body is decoded or passed on, while Content-Encoding stays undone.
TEST(Response, ATransferCodingOtherThanChunkedIsABodyErrorBeforeAnyOfTheBody) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string body = "{\"version\":\"1.4.0\"}";
  struct Case {
    std::vector<std::string> codings;
    std::vector<server::Header> headers;
    bool read;
  };
  const Case cases[] = {
      {{"chunked"}, {}, true},
      {{"gzip"}, {}, false},
      {{"deflate"}, {}, false},
      {{"br"}, {}, false},
      {{"gzip", "chunked"}, {}, false},
      {{"gzip", "gzip", "chunked"}, {}, false},
      {{"br", "chunked"}, {}, false},
      {{"identity"}, {}, false},
      // Undone once, it would leave the inner framing in the body.
      {{"chunked", "chunked"}, {}, false},
      // A coding in a field of its own before the framing's.
      {{"chunked"}, {{"Transfer-Encoding", "gzip"}}, false},
      {{"chunked"}, {{"Content-Encoding", "gzip"}}, true},
  };
  for (const auto& c : cases) {
    std::string label;
    for (const auto& coding : c.codings) label += coding + " ";
    for (const auto& header : c.headers) label += header.name + ": " + header.value;
    SCOPED_TRACE(label);
    Response answer = Response::coded(body, c.codings);
    answer.headers = c.headers;
    server->route("/coded", answer);
    const Outcome outcome = fetch(requestFor(server->url("/coded")));
    EXPECT_EQ(outcome.heads, 1);
    if (c.read) {
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
      EXPECT_EQ(outcome.body, body);
    } else {
      EXPECT_EQ(errorText(outcome),
                "request or response body error for url (" + server->url("/coded") + ")");
      EXPECT_EQ(outcome.body, "");
    }
  }
}

// Content-Length values that differ leave the body's end unknown; the same
// value given again is that length, and one that is no number is ignored.
TEST(Response, ContentLengthsThatDifferAreABodyError) {
  auto server = startServer();
  ASSERT_TRUE(server);
  struct Case {
    const char* fields;
    const char* body;  // none: the body error
  };
  const Case cases[] = {
      {"Content-Length: 5\r\nContent-Length: 10\r\n", nullptr},
      {"Content-Length: 10\r\nContent-Length: 5\r\n", nullptr},
      {"Content-Length: 5, 10\r\n", nullptr},
      // Any two values that differ, wherever they stand, also when two
      // equal ones follow.
      {"Content-Length: 5, 5, 10\r\n", nullptr},
      {"Content-Length: 5, 10, 10\r\n", nullptr},
      {"Content-Length: 5\r\nContent-Length: 10\r\nContent-Length: 10\r\n", nullptr},
      {"Content-Length: 5\r\nContent-Length: 5, 10\r\n", nullptr},
      {"Content-Length: 10, 5\r\nContent-Length: 5\r\n", nullptr},
      {"Content-Length: 5, banana, 10\r\n", nullptr},
      {"Content-Length: 5\r\nContent-Length: 5\r\n", "hello"},
      {"Content-Length: 5, 5\r\n", "hello"},
      {"Content-Length: 5\r\nContent-Length: banana\r\n", "hello"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    server->route("/lengths", Response::bytes(std::string("HTTP/1.1 200 OK\r\n") + c.fields +
                                              "\r\nhello, and then some"));
    const Outcome outcome = fetch(requestFor(server->url("/lengths")));
    EXPECT_EQ(outcome.heads, 1);
    if (c.body != nullptr) {
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
      EXPECT_EQ(outcome.body, c.body);
    } else {
      EXPECT_EQ(errorText(outcome),
                "request or response body error for url (" + server->url("/lengths") + ")");
      EXPECT_EQ(outcome.body, "");
    }
  }
}

// `count` field lines "name-N: ..." with values of `width` bytes.
std::string fieldLines(std::string_view name, int count, std::size_t width) {
  std::string lines;
  for (int i = 0; i < count; ++i) {
    lines += std::string(name) + "-" + std::to_string(i) + ": " + std::string(width, 'v') + "\r\n";
  }
  return lines;
}

// A hop's head and trailers share one bound of a few hundred KiB, which
// the client itself enforces as soon as it is passed, however slowly the
// lines come: libcurl would keep every trailer line for the transfer.
TEST(Response, HeadAndTrailersTogetherHaveOneBound) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::string wideHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" +
                               fieldLines("X-Wide", 2, 60'000) + "\r\n";
  // Each half alone stays within the bound.
  const std::string wideHeadThenTrailers =
      wideHead + "5\r\nhello\r\n0\r\n" + fieldLines("X-Trailer", 140, 1'000) + "\r\n";
  const std::string endlessHead = "HTTP/1.1 200 OK\r\n" + fieldLines("X-Line", 100, 10'000);
  struct Case {
    const char* name;
    Response answer;
    const char* failure;  // none: the body is read
  };
  const Case cases[] = {
      {"trailers within the bound", server::trailing("hello", 64 * 1024), nullptr},
      {"trailers without end", server::trailing("hello", std::nullopt),
       "request or response body error"},
      {"paced trailers that end",
       server::trailing("hello", 4 << 20, std::chrono::microseconds(200)),
       "request or response body error"},
      {"a wide head, then trailers", Response::bytes(wideHeadThenTrailers),
       "request or response body error"},
      {"a head without end", Response::bytes(endlessHead), "error sending request"},
  };
  const testing_support::MemoryLimit limit(rlim_t{64} << 20);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->route("/trailing", c.answer);
    const Outcome outcome = fetch(requestFor(server->url("/trailing")));
    if (c.failure == nullptr) {
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
      EXPECT_EQ(outcome.body, "hello");
      continue;
    }
    EXPECT_EQ(errorText(outcome),
              std::string(c.failure) + " for url (" + server->url("/trailing") + ")");
    ASSERT_TRUE(outcome.result && !outcome.result->has_value());
    // Refused by the client, not ended by memory that ran out.
    EXPECT_EQ(outcome.result->error().cause, CURLE_WRITE_ERROR);
  }
}

TEST(Response, NoAnswerIsARequestError) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/garbage", Response::bytes("NOT HTTP AT ALL\r\n\r\n"));
  server->route("/silent", Response::bytes(""));
  Response slow = Response::text("late");
  slow.delay = std::chrono::seconds(30);
  server->route("/slow", slow);
  const std::string closed = "http://127.0.0.1:" + std::to_string(closedPort()) + "/";
  struct Case {
    std::string url;
    std::optional<std::chrono::milliseconds> timeout;
    CURLcode cause;  // kept beside the text, which is the same for all
  };
  const std::vector<Case> cases = {
      {closed, {}, CURLE_COULDNT_CONNECT},
      {"http://nowhere.invalid/", {}, CURLE_COULDNT_RESOLVE_HOST},
      {server->url("/garbage"), {}, CURLE_UNSUPPORTED_PROTOCOL},
      {server->url("/silent"), {}, CURLE_GOT_NOTHING},
      {server->url("/slow"), std::chrono::milliseconds(300), CURLE_OPERATION_TIMEDOUT},
  };
  for (const auto& c : cases) {
    Request request = requestFor(c.url);
    request.timeout = c.timeout;
    const Outcome outcome = fetch(request);
    EXPECT_EQ(errorText(outcome), "error sending request for url (" + c.url + ")");
    EXPECT_EQ(outcome.heads, 0) << c.url;
    ASSERT_TRUE(outcome.result && !outcome.result->has_value()) << c.url;
    EXPECT_EQ(outcome.result->error().cause, c.cause) << c.url;
  }
}

}  // namespace
}  // namespace vaelt::http::testing
