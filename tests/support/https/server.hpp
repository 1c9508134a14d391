// A loopback HTTP/1.1 server for tests, plain or over TLS, on 127.0.0.1. It
// answers for any Host, so with the certificate of the test authority it
// also stands in for a named host (https://download.vaelt.localhost:<port>/;
// names under .localhost reach loopback). It accepts on a thread of its own
// and serves each connection on another, so answers that wait do not hold
// each other up; everything stops when the object goes.
//
// Tests choose each answer: any status and headers (wrong ones included), a
// body whole or streamed from a source, a delay, a redirect, a connection cut
// mid-body, raw bytes; and they learn what was asked and how much of each
// body went out before the client went away.
//
// The vendor's download host, for a program that trusts the test authority
// (see authority.hpp):
//   auto host = Server::start({.tls = identity(Identity::Localhost), .port = 47443,
//                              .busyWait = std::chrono::seconds(30)});
//   (*host)->route("/desktop/latest.json", Response::text(manifest));
//   (*host)->url("/desktop/latest.json", "download.vaelt.localhost")
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vaelt::testing_support::https {

struct Header {
  std::string name;
  std::string value;
};

struct Credentials {
  std::string user;
  std::string password;
  friend bool operator==(const Credentials&, const Credentials&) = default;
};

struct Request {
  std::string method;
  std::string target;                // as sent: "/path?query"
  std::string version;               // "HTTP/1.1"
  std::vector<Header> headers;       // in the order sent, names as sent
  std::optional<Credentials> basic;  // an Authorization header's Basic credentials, decoded

  // The first header of that name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // The target without its query.
  std::string path() const;
};

// Writes the next piece of a streamed body into `out` and returns how many
// bytes it wrote; 0 ends the body.
using BodySource = std::function<std::size_t(std::span<std::uint8_t> out)>;

// `length` bytes of a fixed pattern (byte i is i % 251), made piece by piece.
BodySource patternSource(std::uint64_t length);

struct Response {
  enum class Framing {
    Length,   // Content-Length with the body's size, unless `headers` has one of its own
    Chunked,  // Transfer-Encoding: chunked
    Close,    // neither: the body ends when the connection does
  };

  int status = 200;
  std::optional<std::string> reason;  // default: the standard phrase, empty when there is none
  std::vector<Header> headers;        // sent as given, before the framing header
  std::string body;
  BodySource source;               // when set, the body comes from it instead of `body`
  std::uint64_t sourceLength = 0;  // the streamed body's size for Framing::Length
  Framing framing = Framing::Length;
  std::chrono::milliseconds delay{0};       // waited before answering
  std::optional<std::uint64_t> closeAfter;  // the connection ends after this many body bytes
  std::optional<std::string> raw;  // sent as it is in place of an answer; then the connection ends
  // Transfer codings applied to `body` in this order and named so in one
  // Transfer-Encoding field, in place of `framing`; the connection ends after
  // the body. "gzip", "deflate" and "br" compress it, "chunked" frames it,
  // and any other name leaves it as it is.
  std::vector<std::string> transferCodings;
  // When set, streamed in place of an answer until it ends or the client
  // goes; nothing else is sent.
  BodySource rawSource;
  // In place of an answer, TLS session tickets one after another without
  // end (TLS 1.3 only).
  bool endlessTickets = false;

  static Response text(std::string body, int status = 200);
  static Response empty(int status);
  static Response redirect(std::string location, int status = 302);
  static Response stream(std::uint64_t length, BodySource source);
  static Response bytes(std::string raw);
  static Response coded(std::string body, std::vector<std::string> transferCodings);
  // `start`, then `filler` without end in pieces of `piece` bytes, each after
  // waiting `pace`: in place of an answer, so `start` holds the head if any.
  static Response endless(std::string start, char filler, std::size_t piece = 16 * 1024,
                          std::chrono::milliseconds pace = {});
};

// The source of Response::endless, for other servers to send.
BodySource endlessSource(std::string start, char filler, std::size_t piece = 16 * 1024,
                         std::chrono::milliseconds pace = {});

// A chunked answer of `body` followed by trailer lines of 1 KiB each, one
// every `pace`: `trailerBytes` of them and then the answer's proper end, or
// lines without end when none is given.
Response trailing(std::string body, std::optional<std::uint64_t> trailerBytes,
                  std::chrono::microseconds pace = {});

// Runs on the connection's thread and may block there.
using Handler = std::function<Response(const Request&)>;

// One request and what became of its answer.
struct Exchange {
  Request request;
  int status = 0;
  std::uint64_t bodyBytesSent = 0;  // body bytes written into the connection
  bool bodyComplete = false;        // all of them; false when the client went away first
};

struct TlsIdentity {
  std::filesystem::path certificate;  // PEM, the server's certificate first
  std::filesystem::path privateKey;   // PEM
};

class Server {
 public:
  struct Options {
    std::optional<TlsIdentity> tls;  // none: plain HTTP
    std::uint16_t port = 0;          // 0: a free port
    // A fixed port in use is tried again until this has passed.
    std::chrono::milliseconds busyWait{0};
  };

  static std::expected<std::unique_ptr<Server>, std::string> start(Options options);

  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  std::uint16_t port() const { return port_; }
  // "http[s]://<host>:<port><path>"
  std::string url(std::string_view path, std::string_view host = "localhost") const;

  // The answer for a path (the target without its query); a later route
  // replaces an earlier one. Other paths get 404.
  void route(std::string path, Handler handler);
  // A fixed answer, copied for each request (a streamed body's source too).
  void route(std::string path, Response response);

  // The requests received so far, in order of arrival.
  std::vector<Request> requests() const;
  bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;
  // The exchange of the index-th request once the server is done with it.
  std::optional<Exchange> waitForExchange(std::size_t index, std::chrono::milliseconds limit) const;
  // Connections accepted so far.
  std::size_t connections() const;
  // TLS handshakes that failed, as when the client refused the certificate.
  std::size_t handshakeFailures() const;

 private:
  struct Connection {
    std::thread thread;
    int fd = -1;  // -1 once the connection's thread has closed it
    bool done = false;
  };
  struct Slot {
    Exchange exchange;
    bool finished = false;
  };

  Server(int listener, int wakeRead, int wakeWrite, std::uint16_t port, void* tls);
  void acceptLoop();
  void serve(Connection& connection);
  Response answer(const Request& request) const;
  std::size_t record(const Request& request);
  void finish(std::size_t index, int status, std::uint64_t sent, bool complete);

  int listener_;
  int wakeRead_;
  int wakeWrite_;
  std::uint16_t port_;
  void* tls_;  // SSL_CTX, or null for plain HTTP
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  std::map<std::string, Handler> routes_;
  std::vector<Slot> slots_;
  std::size_t accepted_ = 0;
  std::size_t handshakeFailures_ = 0;
  std::list<Connection> connections_;
  std::thread acceptor_;
};

}  // namespace vaelt::testing_support::https
