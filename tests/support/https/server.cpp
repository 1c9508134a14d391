#include "support/https/server.hpp"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "support/http_text.hpp"

namespace vaelt::testing_support::https {
namespace {

// readRequest() stops reading once this much has arrived and no blank line has ended the head yet.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;
// The size of each slice of body that is written and of each buffer handed to a BodySource; the
// pattern table is also built from it.
constexpr std::size_t kPieceBytes = 256 * 1024;
// The pattern's period; the table holds one extra period so that a window starting at any offset
// modulo it still has kPieceBytes bytes.
constexpr std::uint64_t kPatternPeriod = 251;
// Brotli's default quality takes seconds for a package of a few MiB.
constexpr int kBrotliQuality = 5;

// ASCII only and independent of locale, which is all header names and the "basic" scheme need.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return lower(x) == lower(y); });
}

// Reads the oldest error on this thread's OpenSSL queue; if the queue is empty the text is
// generic.
std::string openSslError() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

// The scheme name is matched without regard to case and must be followed by one space, so "Basic "
// is six characters; any other scheme yields no credentials.
std::optional<Credentials> basicCredentials(std::string_view authorization) {
  if (authorization.size() < 6 || !equalsIgnoringCase(authorization.substr(0, 6), "basic ")) {
    return std::nullopt;
  }
  const std::string_view encoded = trimmed(authorization.substr(6));
  // Base64 without line breaks comes in groups of 4 characters that each hold 3 bytes, so a length
  // that is not a multiple of 4 is rejected before decoding.
  if (encoded.empty() || encoded.size() % 4 != 0) return std::nullopt;
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                                     reinterpret_cast<const unsigned char*>(encoded.data()),
                                     static_cast<int>(encoded.size()));
  if (length < 0) return std::nullopt;
  // The block decoder counts the padding as zero bytes.
  const auto padding = static_cast<std::size_t>(std::count(encoded.end() - 2, encoded.end(), '='));
  // For example, 8 characters ending in one '=' decode to 6 bytes, and removing 1 for the padding
  // leaves 5. Base64 never has more than two '=', which is why only the last two characters are
  // counted.
  decoded.resize(static_cast<std::size_t>(length) - padding);
  // The split is at the first colon, so the password may contain colons but the user name cannot.
  const auto colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return Credentials{decoded.substr(0, colon), decoded.substr(colon + 1)};
}

// One connection's bytes, plain or through TLS.
class Io {
 public:
  // Io does not own either handle; serve() frees the SSL object and closes the descriptor.
  Io(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}

  // Bytes read, 0 at the end, -1 on failure.
  long read(char* data, std::size_t size) {
    if (ssl_ != nullptr) {
      // SSL_read takes an int length, so the request is capped at INT_MAX and can return fewer
      // bytes than asked for.
      const int n = SSL_read(ssl_, data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
      if (n > 0) return n;
      // Only an orderly TLS close_notify counts as the end; an abrupt close or any other error is
      // reported as a failure.
      return SSL_get_error(ssl_, n) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      const ssize_t n = ::recv(fd_, data, size, 0);
      if (n >= 0) return n;
      // A read that a signal interrupts is tried again; any other error is a failure.
      if (errno != EINTR) return -1;
    }
  }

  // Loops until every byte is written, because both send and SSL_write may accept only part of the
  // buffer.
  bool write(std::string_view bytes) {
    while (!bytes.empty()) {
      if (ssl_ != nullptr) {
        const int n = SSL_write(ssl_, bytes.data(),
                                static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX)));
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
        continue;
      }
      // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, not a signal; the TLS path depends
      // on SIGPIPE being blocked for the thread (see acceptLoop).
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      // A send that returns 0 counts as a failure as well, so the loop cannot spin without making
      // progress.
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

enum class Read { Request, End };

// Takes one request head off the connection (and any body it announces).
Read readRequest(Io& io, std::string& buffer, Request& request) {
  // `buffer` lives for the whole connection, so bytes that arrive after this request (a pipelined
  // next request) stay there for the next call.
  std::array<char, 16 * 1024> piece{};
  std::size_t end = 0;
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    // The limit is checked before each read, so a head may run past it by up to one piece before
    // the request is abandoned.
    if (buffer.size() > kMaxHeadBytes) return Read::End;
    const long n = io.read(piece.data(), piece.size());
    if (n <= 0) return Read::End;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
  }
  std::string_view head(buffer.data(), end);
  // The method runs up to the first space and the version follows the last space. For example,
  // "GET /a?b HTTP/1.1" gives GET, "/a?b" and "HTTP/1.1", while a line with only one space is
  // rejected.
  const auto lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  const auto first = line.find(' ');
  const auto last = line.rfind(' ');
  if (first == std::string_view::npos || last == first) return Read::End;
  request.method = std::string(line.substr(0, first));
  request.target = std::string(line.substr(first + 1, last - first - 1));
  request.version = std::string(line.substr(last + 1));
  // A head that is only the request line has no fields.
  std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    const auto next = rest.find("\r\n");
    const std::string_view field = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
    const auto colon = field.find(':');
    // A field line without a colon ends the connection rather than being skipped.
    if (colon == std::string_view::npos) return Read::End;
    request.headers.push_back(
        {std::string(field.substr(0, colon)), std::string(trimmed(field.substr(colon + 1)))});
  }
  // Only the first Authorization field is decoded.
  if (auto authorization = request.header("authorization")) {
    request.basic = basicCredentials(*authorization);
  }
  // Removes the head together with its blank line (the 4 bytes of CRLF CRLF), so the buffer now
  // begins with the body.
  buffer.erase(0, end + 4);
  std::size_t bodyLength = 0;
  if (auto length = request.header("content-length")) {
    const char* digitsEnd = length->data() + length->size();
    // The value must consist entirely of digits that fit in size_t; anything else, overflow
    // included, ends the connection.
    const auto [stop, error] = std::from_chars(length->data(), digitsEnd, bodyLength);
    if (error != std::errc{} || stop != digitsEnd) return Read::End;
  }
  // The announced body is read and then dropped; Request keeps only the head.
  while (buffer.size() < bodyLength) {
    const long n = io.read(piece.data(), piece.size());
    if (n <= 0) return Read::End;
    buffer.append(piece.data(), static_cast<std::size_t>(n));
  }
  buffer.erase(0, bodyLength);
  return Read::Request;
}

std::string headOf(const Response& response) {
  // A missing reason falls back to the standard phrase; a reason set to an empty string gives an
  // empty phrase.
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     response.reason.value_or(std::string(standardReason(response.status))) +
                     "\r\n";
  bool ownLength = false;
  for (const auto& [name, value] : response.headers) {
    if (equalsIgnoringCase(name, "content-length")) ownLength = true;
    head += name + ": " + value + "\r\n";
  }
  // 1xx, 204 and 304 answers carry no body, so they never get a computed Content-Length.
  const bool bodyless = response.status < 200 || response.status == 204 || response.status == 304;
  switch (response.framing) {
    case Response::Framing::Length:
      if (!ownLength && !bodyless) {
        // A streamed body is announced by sourceLength, not by how many bytes the source goes on
        // to produce.
        const std::uint64_t length = response.source ? response.sourceLength : response.body.size();
        head += "Content-Length: " + std::to_string(length) + "\r\n";
      }
      break;
    case Response::Framing::Chunked:
      // Added even when `headers` already contains a Transfer-Encoding field.
      head += "Transfer-Encoding: chunked\r\n";
      break;
    case Response::Framing::Close:
      break;
  }
  return head + "\r\n";
}

// The chunk-size line in hex, for example 300 gives "12c\r\n".
std::string chunkSize(std::size_t size) {
  std::array<char, 32> text{};
  const int n = std::snprintf(text.data(), text.size(), "%zx\r\n", size);
  return std::string(text.data(), static_cast<std::size_t>(n));
}

// `body` in one transfer coding.
std::string encoded(std::string_view coding, const std::string& body) {
  if (coding == "chunked") {
    // The body goes out as one chunk followed by the last-chunk, so "hello" becomes
    // "5\r\nhello\r\n0\r\n\r\n"; an empty body gives only "0\r\n\r\n".
    return (body.empty() ? "" : chunkSize(body.size()) + body + "\r\n") + "0\r\n\r\n";
  }
  if (coding == "br") {
    // The buffer is sized to the worst case that brotli allows, then trimmed to the size actually
    // written.
    std::string out(BrotliEncoderMaxCompressedSize(body.size()), '\0');
    std::size_t size = out.size();
    if (BrotliEncoderCompress(kBrotliQuality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                              body.size(), reinterpret_cast<const std::uint8_t*>(body.data()),
                              &size, reinterpret_cast<std::uint8_t*>(out.data())) == BROTLI_FALSE) {
      // An encoder failure aborts the test process instead of sending a wrong body.
      std::abort();
    }
    out.resize(size);
    return out;
  }
  // Names that are not recognized pass the body through unchanged.
  if (coding != "gzip" && coding != "deflate") return body;
  z_stream stream{};
  // 15 window bits: the zlib format of "deflate"; 16 more: gzip's.
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, coding == "gzip" ? 31 : 15, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    std::abort();
  }
  // deflateBound gives room for all of the output, so a single deflate call with Z_FINISH has to
  // reach Z_STREAM_END; if it does not, the process aborts.
  std::string out(deflateBound(&stream, body.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
  stream.avail_in = static_cast<uInt>(body.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// `response` with its body in its transfer codings, named in one field.
Response transferCoded(Response response) {
  // Each coding is applied to the output of the one before it: {"gzip", "chunked"} gzips the body,
  // then frames the result as a chunk, and names them "gzip, chunked".
  std::string named;
  for (const auto& coding : response.transferCodings) {
    named += (named.empty() ? "" : ", ") + coding;
    response.body = encoded(coding, response.body);
  }
  response.headers.push_back({"Transfer-Encoding", named});
  // Close framing keeps headOf() from adding Content-Length or a second Transfer-Encoding field,
  // and serve() ends the connection after the body.
  response.framing = Response::Framing::Close;
  return response;
}

}  // namespace

// Returns a copy of the value of the first matching field, in the order the fields were sent.
std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (equalsIgnoringCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

std::size_t Request::count(std::string_view name) const {
  return static_cast<std::size_t>(std::ranges::count_if(
      headers, [&](const Header& header) { return equalsIgnoringCase(header.name, name); }));
}

// Everything before the first '?'; a target without one is returned whole.
std::string Request::path() const { return target.substr(0, target.find('?')); }

BodySource patternSource(std::uint64_t length) {
  // The pattern from any offset is a window of this table, so a piece is one
  // copy however large the body.
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> bytes(kPieceBytes + kPatternPeriod);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(i % kPatternPeriod);
    }
    return bytes;
  }();
  // The offset is captured by value in a mutable lambda, so every copy of the source keeps its own
  // position. A route's fixed Response is copied before use, so each request's stream starts at
  // byte 0.
  return [length, offset = std::uint64_t{0}](std::span<std::uint8_t> out) mutable {
    std::size_t written = 0;
    while (written < out.size() && offset < length) {
      const std::size_t n = static_cast<std::size_t>(
          std::min<std::uint64_t>({out.size() - written, length - offset, kPieceBytes}));
      // For example, at offset 300 the copy starts at table[49], and table[49 + k] = (49 + k) %
      // 251 = (300 + k) % 251, which is exactly the pattern's byte.
      std::memcpy(out.data() + written, table.data() + offset % kPatternPeriod, n);
      written += n;
      offset += n;
    }
    return written;
  };
}

Response Response::text(std::string body, int status) {
  Response response;
  response.status = status;
  response.headers.push_back({"Content-Type", "text/plain; charset=utf-8"});
  response.body = std::move(body);
  return response;
}

Response Response::empty(int status) {
  Response response;
  response.status = status;
  return response;
}

// No body, so headOf() sends Content-Length: 0.
Response Response::redirect(std::string location, int status) {
  Response response;
  response.status = status;
  response.headers.push_back({"Location", std::move(location)});
  return response;
}

// Content-Length comes from `length`, while the bytes themselves come from `source` in pieces.
Response Response::stream(std::uint64_t length, BodySource source) {
  Response response;
  response.headers.push_back({"Content-Type", "application/octet-stream"});
  response.source = std::move(source);
  response.sourceLength = length;
  return response;
}

Response Response::coded(std::string body, std::vector<std::string> transferCodings) {
  Response response = text(std::move(body));
  response.transferCodings = std::move(transferCodings);
  return response;
}

// The bytes go out with no head added; serve() ends the connection after writing them.
Response Response::bytes(std::string raw) {
  Response response;
  response.raw = std::move(raw);
  return response;
}

BodySource endlessSource(std::string start, char filler, std::size_t piece,
                         std::chrono::milliseconds pace) {
  // `start` is held in a shared_ptr so that copies of the source share the text; each copy still
  // has its own position `at`.
  return [start = std::make_shared<const std::string>(std::move(start)), filler, piece, pace,
          at = std::size_t{0}](std::span<std::uint8_t> out) mutable -> std::size_t {
    if (at < start->size()) {
      const std::size_t n = std::min(out.size(), start->size() - at);
      std::memcpy(out.data(), start->data() + at, n);
      at += n;
      return n;
    }
    // Only filler pieces wait for `pace`; the start bytes go out at once. After the start, every
    // call fills min(out.size(), piece) bytes, so the stream ends only if one of those is 0.
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    const std::size_t n = std::min(out.size(), piece);
    std::memset(out.data(), filler, n);
    return n;
  };
}

Response Response::endless(std::string start, char filler, std::size_t piece,
                           std::chrono::milliseconds pace) {
  Response response;
  response.rawSource = endlessSource(std::move(start), filler, piece, pace);
  return response;
}

Response trailing(std::string body, std::optional<std::uint64_t> trailerBytes,
                  std::chrono::microseconds pace) {
  // "X-Trailer: " is 11 characters; 1011 't' characters and CRLF bring each line to exactly 1024
  // bytes.
  static const std::string kLine = "X-Trailer: " + std::string(1024 - 13, 't') + "\r\n";
  std::string whole = encoded("chunked", body);
  // Removes the final CRLF of the chunked body, leaving "0\r\n" so that trailer lines can follow
  // the last-chunk before the closing CRLF.
  whole.resize(whole.size() - 2);  // the trailer section's end comes after the lines
  Response response;
  response.headers.push_back({"Transfer-Encoding", "chunked"});
  response.framing = Response::Framing::Close;
  response.source = [start = std::make_shared<const std::string>(std::move(whole)), trailerBytes,
                     pace, at = std::size_t{0}, trailers = std::uint64_t{0},
                     ended = false](std::span<std::uint8_t> out) mutable -> std::size_t {
    if (at < start->size()) {
      const std::size_t n = std::min(out.size(), start->size() - at);
      std::memcpy(out.data(), start->data() + at, n);
      at += n;
      return n;
    }
    // When the budget is used up, the closing CRLF is sent once and the next call returns 0, which
    // ends the body.
    if (trailerBytes && trailers >= *trailerBytes) {
      if (std::exchange(ended, true)) return 0;
      std::memcpy(out.data(), "\r\n", 2);
      return 2;
    }
    if (pace.count() > 0) std::this_thread::sleep_for(pace);
    // With a pace, one line goes out per call; without one, as many whole lines as fit, which is
    // 256 lines in serve()'s 256 KiB buffer.
    std::size_t lines = pace.count() > 0 ? 1 : out.size() / kLine.size();
    if (trailerBytes) {
      // Rounds up to whole lines, so a budget of 2500 bytes sends 3 lines, or 3072 bytes.
      lines = std::min<std::size_t>(lines,
                                    (*trailerBytes - trailers + kLine.size() - 1) / kLine.size());
    }
    for (std::size_t i = 0; i < lines; ++i) {
      std::memcpy(out.data() + i * kLine.size(), kLine.data(), kLine.size());
    }
    trailers += lines * kLine.size();
    return lines * kLine.size();
  };
  return response;
}

std::expected<std::unique_ptr<Server>, std::string> Server::start(Options options) {
  SSL_CTX* tls = nullptr;
  if (options.tls) {
    // The TLS context is prepared before any socket exists, so a bad identity fails without
    // leaving a descriptor open.
    tls = SSL_CTX_new(TLS_server_method());
    if (tls == nullptr ||
        SSL_CTX_use_certificate_chain_file(tls, options.tls->certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls, options.tls->privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
      const std::string error = openSslError();
      SSL_CTX_free(tls);
      return std::unexpected("TLS identity " + options.tls->certificate.string() + ": " + error);
    }
  }
  // The error text is built from errno before close() can change it; the context is freed on every
  // failure path.
  auto fail = [&](std::string what, int fd) {
    const std::string error = what + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    SSL_CTX_free(tls);
    return std::unexpected(error);
  };

  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return fail("socket", -1);
  const int on = 1;
  ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(options.port);
  // A port that is in use is retried every 100 ms until busyWait has passed; with the default of 0
  // there is one attempt, and any error other than EADDRINUSE fails at once.
  const auto giveUp = std::chrono::steady_clock::now() + options.busyWait;
  while (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    if (errno != EADDRINUSE || std::chrono::steady_clock::now() >= giveUp) {
      return fail("bind to port " + std::to_string(options.port), listener);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (::listen(listener, 128) != 0) return fail("listen", listener);
  // Reads back the port the kernel picked when options.port is 0.
  socklen_t size = sizeof address;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  // The destructor writes to this pipe to wake acceptLoop() out of poll().
  std::array<int, 2> wake{};
  if (::pipe2(wake.data(), O_CLOEXEC) != 0) return fail("pipe", listener);
  return std::unique_ptr<Server>(
      new Server(listener, wake[0], wake[1], ntohs(address.sin_port), tls));
}

Server::Server(int listener, int wakeRead, int wakeWrite, std::uint16_t port, void* tls)
    : listener_(listener), wakeRead_(wakeRead), wakeWrite_(wakeWrite), port_(port), tls_(tls) {
  // The thread starts only after every member it reads has been set by the initializers.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

Server::~Server() {
  {
    // stopping_ is set under the lock, so acceptLoop() closes any connection it accepts afterwards
    // instead of serving it.
    const std::lock_guard lock(mutex_);
    stopping_ = true;
    // Wakes connection threads blocked in a read or a write.
    for (const auto& connection : connections_) {
      if (connection.fd >= 0) ::shutdown(connection.fd, SHUT_RDWR);
    }
  }
  // Wakes serve() threads that are waiting out a response delay.
  changed_.notify_all();
  [[maybe_unused]] const auto woken = ::write(wakeWrite_, "x", 1);
  // The acceptor is joined first so that connections_ can no longer grow while the remaining
  // threads are joined.
  acceptor_.join();
  // This joins the threads that acceptLoop() has not already reaped, whether or not they have
  // finished.
  for (auto& connection : connections_) connection.thread.join();
  ::close(listener_);
  ::close(wakeRead_);
  ::close(wakeWrite_);
  // The context is freed only after every thread that used it has been joined.
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string Server::url(std::string_view path, std::string_view host) const {
  // The scheme follows whether a TLS context exists; `path` is appended as given.
  return std::string(tls_ != nullptr ? "https://" : "http://") + std::string(host) + ":" +
         std::to_string(port_) + std::string(path);
}

void Server::route(std::string path, Handler handler) {
  const std::lock_guard lock(mutex_);
  // A later route replaces an earlier one for the same path, and the change applies to any request
  // answered afterwards.
  routes_[std::move(path)] = std::move(handler);
}

void Server::route(std::string path, Response response) {
  // The handler returns a copy of the stored Response on every call.
  route(std::move(path), [response = std::move(response)](const Request&) { return response; });
}

std::vector<Request> Server::requests() const {
  const std::lock_guard lock(mutex_);
  std::vector<Request> out;
  // Includes requests whose answers are still under way.
  for (const auto& slot : slots_) out.push_back(slot.exchange.request);
  return out;
}

bool Server::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return slots_.size() >= count; });
}

std::optional<Exchange> Server::waitForExchange(std::size_t index,
                                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit,
                         [&] { return index < slots_.size() && slots_[index].finished; })) {
    return std::nullopt;
  }
  return slots_[index].exchange;
}

std::size_t Server::connections() const {
  const std::lock_guard lock(mutex_);
  // Counts every accepted connection, including those whose TLS handshake later failed.
  return accepted_;
}

std::size_t Server::handshakeFailures() const {
  const std::lock_guard lock(mutex_);
  return handshakeFailures_;
}

void Server::acceptLoop() {
  // A client that goes away mid-answer must fail the write, not end the
  // test process; connection threads inherit this.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  for (;;) {
    std::array<pollfd, 2> fds{{{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends the loop, even when a connection is also waiting to be
    // accepted.
    if (fds[1].revents != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is skipped and the loop polls again.
    if (fd < 0) continue;
    const std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    // Finished connections are reaped here. `done` is set as serve() ends, so join() waits only
    // for that thread's last few steps.
    std::erase_if(connections_, [](Connection& connection) {
      if (!connection.done) return false;
      connection.thread.join();
      return true;
    });
    ++accepted_;
    changed_.notify_all();
    // connections_ is a std::list, so the reference handed to the thread stays valid while other
    // entries are added or erased; this entry is erased only after its thread is done.
    Connection& connection = connections_.emplace_back();
    connection.fd = fd;
    connection.thread = std::thread([this, &connection] { serve(connection); });
  }
}

void Server::serve(Connection& connection) {
  const int fd = connection.fd;
  SSL* ssl = nullptr;
  bool clean = true;
  if (tls_ != nullptr) {
    ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    // A failed handshake counts a failure and skips the request loop; the SSL object is still
    // freed below.
    if (ssl == nullptr || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
      const std::lock_guard lock(mutex_);
      ++handshakeFailures_;
      clean = false;
    }
  }
  Io io(fd, ssl);
  std::string buffer;
  while (clean) {
    Request request;
    if (readRequest(io, buffer, request) != Read::Request) {
      clean = false;
      break;
    }
    // The request is recorded before the handler runs, so tests can see it even while a handler
    // blocks.
    const std::size_t index = record(request);
    Response response = answer(request);
    // Transfer codings replace the Response's framing with Close framing.
    if (!response.transferCodings.empty()) response = transferCoded(std::move(response));
    if (response.delay.count() > 0) {
      std::unique_lock lock(mutex_);
      // The wait ends early if the server is stopping; the exchange is then finished with no bytes
      // sent.
      if (changed_.wait_for(lock, response.delay, [&] { return stopping_; })) {
        lock.unlock();
        finish(index, response.status, 0, false);
        clean = false;
        break;
      }
    }
    if (response.endlessTickets) {
      // Tickets asked for go out together at the next handshake step; the
      // loop ends when the client goes or the server stops.
      const auto batch = [ssl] {
        for (int i = 0; i < 64; ++i) {
          if (SSL_new_session_ticket(ssl) != 1) return false;
        }
        return SSL_do_handshake(ssl) == 1;
      };
      // On a plain connection ssl is null and the loop never runs, so the exchange is finished at
      // once.
      while (ssl != nullptr && batch()) {
      }
      finish(index, 0, 0, false);
      clean = false;
      break;
    }
    if (response.rawSource) {
      std::vector<std::uint8_t> piece(kPieceBytes);
      std::uint64_t sent = 0;
      // sent is increased only after a write succeeds, so a piece whose write fails is not
      // counted; such an exchange is never complete and its status is 0.
      for (std::size_t n = 0; (n = response.rawSource(piece)) > 0; sent += n) {
        if (!io.write(std::string_view(reinterpret_cast<const char*>(piece.data()), n))) break;
      }
      finish(index, 0, sent, false);
      clean = false;
      break;
    }
    // clean stays true, so a TLS connection still sends close_notify after raw bytes.
    if (response.raw) {
      const bool sent = io.write(*response.raw);
      finish(index, 0, sent ? response.raw->size() : 0, sent);
      break;
    }
    if (!io.write(headOf(response))) {
      finish(index, response.status, 0, false);
      clean = false;
      break;
    }
    const bool chunked = response.framing == Response::Framing::Chunked;
    // With no closeAfter the limit is effectively unlimited.
    const std::uint64_t limit = response.closeAfter.value_or(UINT64_MAX);
    std::uint64_t sent = 0;
    bool cut = false;
    std::vector<std::uint8_t> piece(response.source ? kPieceBytes : 0);
    std::string_view whole = response.body;
    BodySource source = response.source;
    for (;;) {
      std::string_view bytes;
      if (source) {
        bytes = std::string_view(reinterpret_cast<const char*>(piece.data()), source(piece));
      } else {
        // A fixed body goes out in slices of kPieceBytes.
        bytes = whole.substr(0, kPieceBytes);
        whole.remove_prefix(bytes.size());
      }
      // A source that returns 0 or an exhausted body ends the loop.
      if (bytes.empty()) break;
      // For example, closeAfter 100 with a 256 KiB piece sends 100 bytes and marks the body cut:
      // the exchange is incomplete, a chunked body gets no closing CRLF or last-chunk, and the
      // connection closes.
      if (sent + bytes.size() > limit) {
        bytes = bytes.substr(0, static_cast<std::size_t>(limit - sent));
        cut = true;
      }
      bool ok = true;
      if (chunked && !bytes.empty()) ok = io.write(chunkSize(bytes.size()));
      ok = ok && io.write(bytes);
      if (chunked && !cut) ok = ok && io.write("\r\n");
      if (!ok) {
        cut = true;
        break;
      }
      sent += bytes.size();
      if (cut) break;
    }
    // Only a chunked body that was not cut gets its last-chunk.
    if (!cut && chunked && !io.write("0\r\n\r\n")) cut = true;
    finish(index, response.status, sent, !cut);
    if (cut) {
      clean = false;
      break;
    }
    const auto connectionHeader = request.header("connection");
    // The connection stays open for the next request unless the framing is Close or the client's
    // Connection value is "close", compared without regard to case.
    if (response.framing == Response::Framing::Close ||
        (connectionHeader && equalsIgnoringCase(*connectionHeader, "close"))) {
      break;
    }
  }
  if (ssl != nullptr) {
    // close_notify is sent only after an orderly ending; otherwise the connection is simply
    // dropped.
    if (clean) SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  // The descriptor is closed and fd set to -1 under the lock, so the destructor's shutdown() never
  // reaches a descriptor that has already been closed.
  const std::lock_guard lock(mutex_);
  ::close(fd);
  connection.fd = -1;
  connection.done = true;
}

Response Server::answer(const Request& request) const {
  Handler handler;
  {
    // The handler is copied under the lock and called outside it, so a slow handler neither blocks
    // other connections nor stops routes from changing.
    const std::lock_guard lock(mutex_);
    if (auto found = routes_.find(request.path()); found != routes_.end()) handler = found->second;
  }
  if (!handler) return Response::text("not found", 404);
  return handler(request);
}

std::size_t Server::record(const Request& request) {
  const std::lock_guard lock(mutex_);
  // Each request gets a slot whose outcome stays unfinished until finish() fills it in at this
  // index.
  slots_.push_back(Slot{Exchange{request, 0, 0, false}, false});
  changed_.notify_all();
  return slots_.size() - 1;
}

void Server::finish(std::size_t index, int status, std::uint64_t sent, bool complete) {
  const std::lock_guard lock(mutex_);
  Exchange& exchange = slots_[index].exchange;
  exchange.status = status;
  exchange.bodyBytesSent = sent;
  exchange.bodyComplete = complete;
  slots_[index].finished = true;
  changed_.notify_all();
}

}  // namespace vaelt::testing_support::https
