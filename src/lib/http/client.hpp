// An HTTP/1.1 client with TLS on one event thread: every transfer in flight
// is driven by a single loop, so nobody holds a thread while waiting for the
// network. Results and body pieces are handed to callbacks on that thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/http/error.hpp"

namespace vaelt::http {

struct Header {
  std::string name;
  std::string value;
};

// One GET request, with a client of its own: nothing (connections included)
// is shared with another request.
struct Request {
  // An absolute URL. Only http and https are fetched, checked before
  // anything is sent; a user name and password in it are sent as Basic
  // authorization and appear in no error text.
  std::string url;
  // Sent as given, after the client's own User-Agent.
  std::vector<Header> headers;
  std::string userAgent;
  bool verifyCertificates = true;
  bool verifyHostnames = true;
  std::optional<std::chrono::milliseconds> timeout;  // the whole request; none by default
  std::optional<std::string> proxy;                  // one proxy for every scheme
  bool noProxy = false;  // no proxy at all, not even the system's settings
  // When set, a redirect is followed only to https: one to plain http is a
  // Redirect error, and nothing is sent there.
  bool httpsRedirectsOnly = false;
  // The longest body the caller takes. An answer that announces a longer one
  // ends as a Body error before any of its body is read; one that sends
  // more ends so as soon as the excess arrives, none of it passed on.
  std::optional<std::uint64_t> maxBodyBytes;
};

struct ResponseHead {
  int status = 0;
  std::string url;  // the address that answered, after redirects, without credentials
  std::vector<Header> headers;

  // The first header of that name, compared without regard to case.
  std::optional<std::string_view> header(std::string_view name) const;
};

struct Handlers {
  // The final answer's head (after redirects). Returning false ends the
  // transfer there: the body is not read and onDone gets the head.
  std::function<bool(const ResponseHead&)> onHead;
  // Each piece of the body in order of arrival. Returning false aborts the
  // transfer with a Body error. A valid Content-Length ends the body (fewer
  // bytes before the connection ends are a Body error); a garbled one is
  // ignored and the body lasts until the connection ends. A body whose
  // framing cannot be trusted is a Body error before any of it arrives:
  // Content-Length values that differ (the same one repeated is that
  // length), or a transfer coding other than chunked, which is never
  // decoded. So is a hop whose head and trailer lines together pass a few
  // hundred KiB, as soon as they do (before the head ends: a Request error).
  std::function<bool(std::span<const std::uint8_t>)> onChunk;
  // Exactly once: the head when the answer was received (and its body read
  // whole, unless onHead declined it), or the failure.
  std::function<void(std::expected<ResponseHead, Error>)> onDone;
};

// A Content-Length value: decimal digits, optionally led by one "+", that
// fit in 64 bits, with no blanks around them; anything else is none.
std::optional<std::uint64_t> parseContentLength(std::string_view text);

// Starts the request; returns at once. The handlers run on the client's
// event thread, which the first request starts and which lives as long as
// the process; they must not block or throw (one that throws all the same
// ends its transfer, or in onDone is dropped). Nothing else thrown on that
// thread ends it either: a transfer whose start or next hop fails midway (no
// memory, say) ends with a Builder or Redirect error of its own. The first
// request also loads libcurl. Only when it cannot be loaded or that thread
// cannot be started does onDone run at once, on the caller's thread, with a
// Builder error (whose loadFailure says why libcurl could not be loaded); when the request cannot even be queued (no memory), the
// exception reaches the caller and onDone never runs.
// Redirects (301, 302, 303, 307, 308 with a Location) are followed, at
// most 10 in a row and only to http or https (to https only, if the request
// says so); URL credentials and the Authorization, Cookie and
// Proxy-Authorization headers go only to the origin of the request's own
// URL. HTTP/1.1 only; no content encoding is
// offered; proxies come from the environment (http_proxy, https_proxy,
// no_proxy, ...) unless the request says otherwise.
void get(Request request, Handlers handlers);

}  // namespace vaelt::http
