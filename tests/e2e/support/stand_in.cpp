/*
 * Serves HTTP/1.1 on loopback for end-to-end tests from one background thread that polls a wake
 * pipe, the listener and every open connection. It parses each complete request off a connection's
 * buffer, answers it from a route registered with handle or page or else from the built-in pages,
 * queues the reply and records the request. mutex_ guards routes_ and requests_, which the test
 * thread and the server thread share; served_ is signalled after each record so that
 * waitForRequest can wake. The built-in pages tell service hosts (kBaseHost and names ending in
 * "." plus it) from every other host, which gets a plain "Elsewhere" page. Destruction writes to
 * the wake pipe and joins the thread before closing descriptors.
 */
#include "e2e/support/stand_in.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <list>

#include "support/http_text.hpp"

namespace vaelt::e2e {
namespace {

// Headers still without their blank line past 64 KiB, or a declared body over 16 MiB, are refused
// with 413.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxBodyBytes = 16 * 1024 * 1024;

std::string lowerCase(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Any status goes out with some phrase, as a client may expect one.
std::string_view reason(int status) {
  const std::string_view standard = testing_support::standardReason(status);
  return standard.empty() ? "Status" : standard;
}

// A Content-Type among `headers` takes the place of `contentType`; Content-Length is always the
// full body size, even for HEAD, whose body is left out.
std::string serialise(const Response& response, bool head, bool keepAlive) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    std::string(reason(response.status)) + "\r\n";
  bool hasType = false;
  for (const auto& [name, value] : response.headers) {
    if (lowerCase(name) == "content-type") hasType = true;
    out += name + ": " + value + "\r\n";
  }
  if (!hasType && !response.contentType.empty()) {
    out += "Content-Type: " + response.contentType + "\r\n";
  }
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  // Every test starts from an empty cache, and within a test a page must
  // reach the server each time it loads.
  out += "Cache-Control: no-store\r\n";
  out += keepAlive ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
  out += "\r\n";
  if (!head) out += response.body;
  return out;
}

enum class Parse { Incomplete, Done, Bad, TooLarge };

// Takes one request off the front of `buffer`.
Parse parseRequest(std::string& buffer, Request& request) {
  // Nothing is parsed until the blank line ending the headers has arrived; until then only the
  // buffer's size is checked.
  auto end = buffer.find("\r\n\r\n");
  if (end == std::string::npos) {
    return buffer.size() > kMaxHeaderBytes ? Parse::TooLarge : Parse::Incomplete;
  }
  std::string_view head(buffer.data(), end);
  auto lineEnd = head.find("\r\n");
  std::string_view requestLine = head.substr(0, lineEnd);
  auto firstSpace = requestLine.find(' ');
  auto lastSpace = requestLine.rfind(' ');
  // The request line needs two distinct spaces; the target is everything between the first and the
  // last, so "GET /a b HTTP/1.1" gives the target "/a b".
  if (firstSpace == std::string_view::npos || lastSpace == firstSpace) return Parse::Bad;
  request.method = std::string(requestLine.substr(0, firstSpace));
  request.target = std::string(requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1));
  if (!requestLine.substr(lastSpace + 1).starts_with("HTTP/1.")) return Parse::Bad;

  std::string_view rest = lineEnd == std::string_view::npos ? "" : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    auto next = rest.find("\r\n");
    std::string_view line = rest.substr(0, next);
    rest = next == std::string_view::npos ? "" : rest.substr(next + 2);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return Parse::Bad;
    // Names are lowercased, so a repeated header keeps only its last value.
    request.headers[lowerCase(testing_support::trimmed(line.substr(0, colon)))] =
        std::string(testing_support::trimmed(line.substr(colon + 1)));
  }
  // Chunked bodies are not decoded, so any Transfer-Encoding is refused rather than framed
  // wrongly.
  if (request.headers.contains("transfer-encoding")) return Parse::Bad;

  std::size_t length = 0;
  if (auto found = request.headers.find("content-length"); found != request.headers.end()) {
    const auto& text = found->second;
    auto [ptr, error] = std::from_chars(text.data(), text.data() + text.size(), length);
    // The whole value must be digits: "5x" or "+5" is Bad.
    if (error != std::errc{} || ptr != text.data() + text.size()) return Parse::Bad;
    if (length > kMaxBodyBytes) return Parse::TooLarge;
  }
  // With the head ending at offset 100 and a length of 10, the request is complete at 114 bytes:
  // 100, then the 4-byte blank line, then the body.
  if (buffer.size() < end + 4 + length) return Parse::Incomplete;
  request.body = buffer.substr(end + 4, length);
  // Only this request's bytes are removed, so pipelined bytes stay for serve's next pass through
  // the loop.
  buffer.erase(0, end + 4 + length);

  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  // Without a '?' the path is the whole target and the query is empty.
  request.query = question == std::string::npos ? "" : request.target.substr(question + 1);
  // A missing Host header reads as empty; "Foo:8080" becomes "foo", and the port is not cut when a
  // ']' marks a bracketed address.
  std::string host = lowerCase(request.headers["host"]);
  if (auto colon = host.rfind(':');
      colon != std::string::npos && host.find(']') == std::string::npos) {
    host.erase(colon);
  }
  request.host = host;
  return Parse::Done;
}

// `in` holds bytes not yet parsed and `out` bytes not yet sent; closeAfterWrite stops parsing and
// closes the connection once `out` drains.
struct Connection {
  int fd;
  std::string in;
  std::string out;
  bool closeAfterWrite = false;
};

// The #host paragraph lets a test read which host answered.
std::string plainPage(std::string_view title, std::string_view host) {
  return "<!doctype html><html><head><meta charset=\"utf-8\"><title>" + std::string(title) +
         "</title></head><body><h1>" + std::string(title) + "</h1><p id=\"host\">" +
         std::string(host) + "</p></body></html>";
}

}  // namespace

Response Response::html(std::string body) {
  Response response;
  response.body = std::move(body);
  return response;
}

Response Response::redirect(std::string location, int status) {
  Response response;
  response.status = status;
  // The status defaults as declared in the header; the reply carries no body.
  response.headers.emplace_back("Location", std::move(location));
  return response;
}

Response Response::notFound() {
  Response response;
  response.status = 404;
  response.contentType = "text/plain; charset=utf-8";
  response.body = "not found\n";
  return response;
}

std::string dashboardHtml(std::string_view host, std::uint16_t port) {
  // Every absolute link keeps this server's port, so following it comes back here under another
  // host name.
  auto at = [&](std::string_view to, std::string_view path) {
    return "http://" + std::string(to) + ":" + std::to_string(port) + std::string(path);
  };
  std::string foreign = at(StandIn::kForeignHost, "/landing");
  std::string page = R"html(<!doctype html>
<html><head><meta charset="utf-8"><title>Vaelt dashboard</title>
<style>
  body { font: 16px sans-serif; margin: 24px; }
  a, button { display: block; width: 320px; margin: 8px 0; padding: 8px; font: inherit; }
</style></head>
<body>
<h1>Vaelt dashboard</h1>
<p id="host">HOST</p>
<a id="foreign-link" href="FOREIGN">A foreign site</a>
<a id="blank-link" target="_blank" href="FOREIGN?via=blank">A foreign site in a new window</a>
<button id="open-button" onclick="window.open('FOREIGN?via=open')">window.open a foreign site</button>
<button id="open-about-button" onclick="window.open('about:blank')">window.open about:blank</button>
<a id="mailto-link" href="mailto:support@example.com?subject=Hello">Write to support</a>
<a id="tel-link" href="tel:+81-3-1234-5678">Call support</a>
<a id="tenant-link" href="TENANT">The acme tenant</a>
<a id="base-link" href="BASE">The service's host</a>
<a id="local-link" href="/page/local">A page of this host</a>
</body></html>
)html";
  auto replaceAll = [&page](std::string_view placeholder, const std::string& value) {
    for (auto pos = page.find(placeholder); pos != std::string::npos;
         pos = page.find(placeholder, pos + value.size())) {
      page.replace(pos, placeholder.size(), value);
    }
  };
  replaceAll("HOST", std::string(host));
  replaceAll("FOREIGN", foreign);
  replaceAll("TENANT", at(StandIn::tenantHost("acme"), "/dashboard"));
  replaceAll("BASE", at(StandIn::kBaseHost, "/dashboard"));
  return page;
}

std::string StandIn::tenantHost(std::string_view tenant) {
  return std::string(tenant) + "." + std::string(kBaseHost);
}

bool StandIn::isServiceHost(std::string_view host) {
  // The character before the base suffix must be a dot: "acme." plus the base passes, while "acme"
  // plus the base does not.
  return host == kBaseHost || (host.size() > kBaseHost.size() + 1 && host.ends_with(kBaseHost) &&
                               host[host.size() - kBaseHost.size() - 1] == '.');
}

std::string StandIn::origin(std::string_view host) const {
  return "http://" + std::string(host) + ":" + std::to_string(port_);
}

std::string StandIn::url(std::string_view host, std::string_view path) const {
  return origin(host) + std::string(path);
}

std::expected<std::unique_ptr<StandIn>, std::string> StandIn::start(
    std::uint16_t port, std::chrono::milliseconds busyWait) {
  // Non-blocking, so serve's accept loop ends on EAGAIN once the backlog is drained.
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  int yes = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  auto deadline = std::chrono::steady_clock::now() + busyWait;
  // EADDRINUSE is retried every 100 ms until busyWait passes, but only for a fixed port; port 0
  // fails at once.
  while (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int code = errno;
    if (code != EADDRINUSE || port == 0 || std::chrono::steady_clock::now() >= deadline) {
      close(listener);
      return std::unexpected("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " +
                             std::strerror(code));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel chose when 0 was asked for.
  if (listen(listener, 64) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    int code = errno;
    close(listener);
    return std::unexpected(std::string("listen: ") + std::strerror(code));
  }
  std::array<int, 2> wake{};
  // Non-blocking, so the destructor's write never blocks.
  if (pipe2(wake.data(), O_CLOEXEC | O_NONBLOCK) != 0) {
    int code = errno;
    close(listener);
    return std::unexpected(std::string("pipe: ") + std::strerror(code));
  }
  std::unique_ptr<StandIn> server(new StandIn(listener, wake[0], wake[1], ntohs(address.sin_port)));
  // The raw pointer stays valid because the destructor joins this thread before any member goes.
  server->thread_ = std::thread([raw = server.get()] { raw->serve(); });
  return server;
}

StandIn::StandIn(int listener, int wakeRead, int wakeWrite, std::uint16_t port)
    : listener_(listener), wakeRead_(wakeRead), wakeWrite_(wakeWrite), port_(port) {}

StandIn::~StandIn() {
  char byte = 0;
  // The byte makes poll report wakeRead_, which ends serve's loop; serve closes its open
  // connections before returning.
  [[maybe_unused]] auto ignored = write(wakeWrite_, &byte, 1);
  if (thread_.joinable()) thread_.join();
  close(listener_);
  close(wakeRead_);
  close(wakeWrite_);
}

void StandIn::handle(std::string path, Handler handler) {
  std::lock_guard lock(mutex_);
  // A later registration for the same path replaces the earlier one from the next request on.
  routes_[std::move(path)] = std::move(handler);
}

void StandIn::page(std::string path, std::string html) {
  handle(std::move(path),
         [html = std::move(html)](const Request&) { return Response::html(html); });
}

std::vector<Request> StandIn::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool StandIn::waitForRequest(const std::function<bool(const Request&)>& matches,
                             std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked once up front and after each notify, so a request already recorded
  // counts; false means `limit` passed first.
  return served_.wait_for(lock, limit, [&] { return std::ranges::any_of(requests_, matches); });
}

Response StandIn::answer(const Request& request) const {
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // The handler is copied under the lock and called after releasing it, so a handler can itself
    // call handle or requests.
    if (auto found = routes_.find(request.path); found != routes_.end()) handler = found->second;
  }
  // Routes match on the path alone, so a registered route overrides the built-in pages for every
  // host.
  return handler ? handler(request) : builtIn(request);
}

Response StandIn::builtIn(const Request& request) const {
  if (!isServiceHost(request.host)) return Response::html(plainPage("Elsewhere", request.host));
  const std::string& path = request.path;
  if (path == "/") return Response::redirect("/dashboard");
  if (path == "/dashboard") return Response::html(dashboardHtml(request.host, port_));
  // "/page/x" gives a page titled "x"; "/redirect/tenant/acme" below redirects to acme's tenant
  // host on this port.
  if (path.starts_with("/page/")) return Response::html(plainPage(path.substr(6), request.host));
  constexpr std::string_view kToTenant = "/redirect/tenant/";
  if (path.starts_with(kToTenant) && path.size() > kToTenant.size()) {
    return Response::redirect(url(tenantHost(path.substr(kToTenant.size())), "/dashboard"));
  }
  if (path == "/redirect/base") return Response::redirect(url(kBaseHost, "/dashboard"));
  return Response::notFound();
}

void StandIn::serve() {
  std::list<Connection> connections;
  // The poll set is rebuilt on every pass: index 0 is the wake pipe, 1 the listener, and from 2 on
  // each connection in list order.
  for (;;) {
    std::vector<pollfd> watched;
    watched.push_back({.fd = wakeRead_, .events = POLLIN, .revents = 0});
    watched.push_back({.fd = listener_, .events = POLLIN, .revents = 0});
    for (const auto& connection : connections) {
      auto events = static_cast<short>(connection.out.empty() ? POLLIN : POLLIN | POLLOUT);
      watched.push_back({.fd = connection.fd, .events = events, .revents = 0});
    }
    if (::poll(watched.data(), watched.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Any event on the wake pipe, including hangup, ends serving.
    if (watched[0].revents != 0) break;
    if (watched[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) break;
        // Connections accepted in this pass have no poll entry yet; the index check below gives
        // them no events until the next pass.
        connections.push_back({.fd = fd, .in = {}, .out = {}});
      }
    }
    std::size_t index = 2;
    for (auto it = connections.begin(); it != connections.end(); ++index) {
      auto& connection = *it;
      short revents = index < watched.size() ? watched[index].revents : 0;
      bool drop = false;
      // Hangup and error also lead to a read, so end of file or a failed read marks the connection
      // for dropping.
      if (revents & (POLLIN | POLLHUP | POLLERR)) {
        std::array<char, 16 * 1024> buffer{};
        ssize_t got = read(connection.fd, buffer.data(), buffer.size());
        if (got > 0) {
          connection.in.append(buffer.data(), static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          drop = true;
        }
      }
      // Handles every complete pipelined request in `in`; after a refusal or "Connection: close",
      // later bytes are never parsed.
      while (!drop && !connection.closeAfterWrite) {
        Request request;
        auto parsed = parseRequest(connection.in, request);
        if (parsed == Parse::Incomplete) break;
        if (parsed != Parse::Done) {
          Response refusal;
          // The refusal has an empty body and the connection closes once it is sent.
          refusal.status = parsed == Parse::TooLarge ? 413 : 400;
          refusal.contentType = "text/plain; charset=utf-8";
          connection.out += serialise(refusal, false, false);
          connection.closeAfterWrite = true;
          break;
        }
        // Kept alive unless the header is exactly "close" in any case, so an HTTP/1.0 request
        // without the header is kept alive too.
        bool keepAlive = lowerCase(request.headers["connection"]) != "close";
        Response response = answer(request);
        connection.out += serialise(response, request.method == "HEAD", keepAlive);
        if (!keepAlive) connection.closeAfterWrite = true;
        {
          std::lock_guard lock(mutex_);
          // Recorded only after its reply is queued, then every waiter is woken.
          requests_.push_back(std::move(request));
        }
        served_.notify_all();
      }
      if (!drop && !connection.out.empty()) {
        // One send per pass; what remains waits for POLLOUT. MSG_NOSIGNAL keeps a vanished peer
        // from raising SIGPIPE.
        ssize_t sent =
            send(connection.fd, connection.out.data(), connection.out.size(), MSG_NOSIGNAL);
        if (sent > 0) {
          connection.out.erase(0, static_cast<std::size_t>(sent));
        } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
          drop = true;
        }
      }
      if (drop || (connection.closeAfterWrite && connection.out.empty())) {
        close(connection.fd);
        it = connections.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Connections still open when serving ends are closed here.
  for (auto& connection : connections) close(connection.fd);
}

}  // namespace vaelt::e2e
