#include "lib/http/client.hpp"

#include <curl/curl.h>
#include <curl/header.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/http/curl_library.hpp"
#include "lib/text/ascii.hpp"
#include "lib/url/percent_encoding.hpp"
#include "lib/url/url.hpp"

namespace vaelt::http {
namespace {

constexpr int kMaxRedirects = 10;
// libcurl's receive buffer, as large as the curl tool's: measured on
// loopback, 16 KiB costs a callback per few pages and 128 KiB or more falls
// out of the cache between the receive and the caller's copy.
constexpr long kReceiveBufferBytes = 100L * 1024;
// How long the idle event thread sleeps between looks at libcurl's timers;
// new requests wake it at once.
constexpr int kIdleWaitMs = 60'000;
// The most bytes one hop's head lines and trailer lines may take together.
// libcurl keeps every one of them until the transfer ends, so an answer
// whose trailers never end would otherwise hold memory without bound; a
// real head is a few KiB.
constexpr std::size_t kHeadAndTrailerBytes = 256 * 1024;

// A header name is a token; a value carries no line break or NUL, which would
// end the line early and let a value write headers of its own.
bool isToken(std::string_view name) {
  constexpr std::string_view kSymbols = "!#$%&'*+-.^_`|~";
  return !name.empty() && std::ranges::all_of(name, [&](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           kSymbols.find(c) != std::string_view::npos;
  });
}

bool isFieldValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

struct Credentials {
  std::string user;
  std::string password;
};

// A URL with its user name and password taken out.
struct Address {
  url::Url url;
  std::optional<Credentials> credentials;
};

std::optional<Address> splitCredentials(const url::Url& parsed) {
  if (parsed.username().empty() && parsed.password().empty()) return Address{parsed, {}};
  const std::string_view href = parsed.href();
  const auto userStart = static_cast<std::size_t>(parsed.username().data() - href.data());
  const auto hostStart = static_cast<std::size_t>(parsed.hostname().data() - href.data());
  auto clean =
      url::Url::parse(std::string(href.substr(0, userStart)) + std::string(href.substr(hostStart)));
  if (!clean) return std::nullopt;
  return Address{*std::move(clean), Credentials{url::percentDecode(parsed.username()),
                                                url::percentDecode(parsed.password())}};
}

bool isWebScheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// Headers that carry the caller's identity go only to the origin the caller
// named; a redirect elsewhere loses them, as it loses URL credentials.
bool isCredentialHeader(std::string_view name) {
  return text::asciiEqualsIgnoringCase(name, "authorization") ||
         text::asciiEqualsIgnoringCase(name, "cookie") ||
         text::asciiEqualsIgnoringCase(name, "proxy-authorization");
}

// The proxy's address as libcurl is to be given it, or none when it names
// no proxy libcurl can use.
std::optional<std::string> usableProxy(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed || parsed->hostname().empty()) return std::nullopt;
  const std::string_view scheme = parsed->scheme();
  if (!isWebScheme(scheme) && scheme != "socks4" && scheme != "socks4a" && scheme != "socks5" &&
      scheme != "socks5h") {
    return std::nullopt;
  }
  return std::string(parsed->href());
}

// One request from start to onDone: its hops (the request and the redirects
// it follows) one after another, each on an easy handle of its own.
struct Transfer {
  Request request;
  Handlers handlers;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  std::optional<url::Origin> firstOrigin;
  std::optional<Credentials> firstCredentials;
  std::string proxy;  // the request's own proxy, checked
  int redirects = 0;

  // The hop in flight.
  std::optional<url::Url> url;  // without credentials
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;

  // What the hop's answer has shown so far.
  enum class Stage {
    Head,      // reading the head
    Body,      // onHead took the answer; its body is arriving
    Complete,  // the body reached its Content-Length
    Declined,  // onHead did not want the body
    Refused,   // onChunk refused a piece
    Redirect,  // the answer is a redirect to follow
  };
  Stage stage = Stage::Head;
  std::size_t headBytes = 0;  // head and trailer lines so far, against kHeadAndTrailerBytes
  ResponseHead head;
  std::optional<std::uint64_t> remaining;  // body bytes still due when Content-Length frames it
  std::uint64_t received = 0;              // body bytes passed on, against maxBodyBytes
  std::optional<url::Url> location;        // Redirect: where to; none when it cannot be followed

  Transfer(Request r, Handlers h) : request(std::move(r)), handlers(std::move(h)) {}
  ~Transfer() { releaseHop(); }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  void releaseHop() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    easy = nullptr;
    curl_slist_free_all(headerList);
    headerList = nullptr;
  }

  // Without memory for the address, the error goes without it.
  Error error(Error::Kind kind, CURLcode cause = CURLE_OK) const noexcept {
    Error made{kind, std::nullopt, 0, static_cast<int>(cause)};
    try {
      if (url) made.url = std::string(url->href());
    } catch (...) {
    }
    return made;
  }
};

// Calls `element` with each element of a comma-separated field value, the
// blanks around it removed; empty elements are skipped.
template <class F>
void forEachListElement(std::string_view value, F element) {
  while (!value.empty()) {
    const std::size_t comma = std::min(value.find(','), value.size());
    std::string_view item = value.substr(0, comma);
    value.remove_prefix(std::min(comma + 1, value.size()));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) element(item);
  }
}

// Whether the answer's transfer codings are chunked, once, and nothing else.
// No other is ever taken: nothing here asks for one, and libcurl would undo
// gzip, deflate and br by itself, a few KiB of which can unpack into GiB;
// chunked twice it would undo once.
bool onlyChunked(const std::vector<Header>& headers) {
  int chunked = 0;
  bool other = false;
  for (const auto& header : headers) {
    if (!text::asciiEqualsIgnoringCase(header.name, "transfer-encoding")) continue;
    forEachListElement(header.value, [&](std::string_view coding) {
      if (text::asciiEqualsIgnoringCase(coding, "chunked")) {
        ++chunked;
      } else {
        other = true;
      }
    });
  }
  return chunked == 1 && !other;
}

// Two Content-Length values that differ: the answer's framing cannot be
// trusted either way.
struct ConflictingLengths {};

// The body's length by the answer's Content-Length fields, each of which may
// hold a list. A value that is no length is ignored (the lenient rule of
// parseContentLength); the same length repeated is that length.
std::expected<std::optional<std::uint64_t>, ConflictingLengths> announcedLength(
    const std::vector<Header>& headers) {
  std::optional<std::uint64_t> length;
  bool conflict = false;
  for (const auto& header : headers) {
    if (!text::asciiEqualsIgnoringCase(header.name, "content-length")) continue;
    forEachListElement(header.value, [&](std::string_view text) {
      const auto value = parseContentLength(text);
      if (!value) return;
      conflict = conflict || (length && *length != *value);
      length = value;
    });
  }
  if (conflict) return std::unexpected(ConflictingLengths{});
  return length;
}

// Ends the head: decides between a redirect to follow, an informational
// answer to skip and the final answer, which goes to onHead. False ends the
// hop's transfer.
bool endOfHead(Transfer& t) {
  if (t.head.status < 200) {
    t.head = ResponseHead{};
    return true;
  }
  if (isRedirect(t.head.status)) {
    if (auto location = t.head.header("location")) {
      t.stage = Transfer::Stage::Redirect;
      auto next = url::Url::parse(*location, &*t.url);
      if (next) t.location = *std::move(next);
      return false;
    }
  }
  t.head.url = std::string(t.url->href());
  // libcurl is told to ignore Content-Length, so a garbled one cannot fail
  // the answer; a valid one still ends the body here, without waiting for a
  // server that keeps the connection open. A body whose framing cannot be
  // read is refused once the caller has taken the head, like a body that
  // breaks off.
  bool framed = true;
  if (t.head.status != 204 && t.head.status != 304) {
    if (t.head.header("transfer-encoding")) {
      framed = onlyChunked(t.head.headers);
    } else if (auto length = announcedLength(t.head.headers)) {
      t.remaining = *length;
    } else {
      framed = false;
    }
  }
  if (t.handlers.onHead && !t.handlers.onHead(t.head)) {
    t.stage = Transfer::Stage::Declined;
    return false;
  }
  t.stage = Transfer::Stage::Body;
  if (!framed ||
      (t.remaining && t.request.maxBodyBytes && *t.remaining > *t.request.maxBodyBytes)) {
    t.stage = Transfer::Stage::Refused;
    return false;
  }
  if (t.remaining == 0u) {
    t.stage = Transfer::Stage::Complete;
    return false;
  }
  return true;
}

// The empty line after a head: its status and fields, then endOfHead.
bool endOfHeadLine(Transfer& t) {
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  t.head.status = static_cast<int>(status);
  // The answer's own fields in the order they came, without those of an
  // informational answer before it.
  for (curl_header* field = nullptr;
       (field = curl_easy_nextheader(t.easy, CURLH_HEADER, -1, field)) != nullptr;) {
    // This libcurl leaves the line's end in an empty value.
    std::string_view value = field->value;
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.remove_suffix(1);
    // A blank before the colon is no part of the name.
    std::string_view name = field->name;
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    t.head.headers.push_back(Header{std::string(name), std::string(value)});
  }
  return endOfHead(t);
}

// Only the line that ends a head matters here: libcurl has read the status
// line and keeps the head's fields, folded lines joined, itself. It keeps
// the trailers too, so every line of the hop, informational heads and
// trailers included, counts against kHeadAndTrailerBytes.
//
// What stays by hand, because libcurl's own cannot give it exactly:
// - following redirects, one hop per easy handle: libcurl also follows 300
//   and 304 answers that carry a Location, and withholds a redirect target's
//   own URL credentials from a second origin. With the hops goes the final
//   address (the hop's own, without credentials) and the counted limit.
// - the Content-Length rule: libcurl fails the answer on a garbled value
//   ("banana", "-5") or misreads one ("1 2" as 1) where the client ignores
//   it, so it is told to ignore them all.
//
// The callbacks run inside libcurl and must not throw: whatever fails in
// them (memory, a handler) ends the hop at the stage it reached.
std::size_t onHeaderLine(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t.headBytes += length;
  if (t.headBytes > kHeadAndTrailerBytes) {
    if (t.stage == Transfer::Stage::Body) t.stage = Transfer::Stage::Refused;
    return 0;
  }
  // After the final head come only trailers, which nobody asked for.
  if (t.stage != Transfer::Stage::Head) return length;
  std::string_view line(data, length);
  if (line.ends_with('\n')) line.remove_suffix(1);
  if (line.ends_with('\r')) line.remove_suffix(1);
  if (!line.empty()) return length;
  try {
    return endOfHeadLine(t) ? length : 0;
  } catch (...) {
    return 0;
  }
}

std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) noexcept {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (t.stage != Transfer::Stage::Body) return 0;
  std::size_t take = length;
  bool last = false;
  if (t.remaining) {
    if (take >= *t.remaining) {
      take = static_cast<std::size_t>(*t.remaining);
      last = true;
    }
    *t.remaining -= take;
  }
  if (t.request.maxBodyBytes && take > *t.request.maxBodyBytes - t.received) {
    t.stage = Transfer::Stage::Refused;
    return 0;
  }
  t.received += take;
  bool taken = true;
  try {
    taken = take == 0 || !t.handlers.onChunk ||
            t.handlers.onChunk({reinterpret_cast<const std::uint8_t*>(data), take});
  } catch (...) {
    taken = false;
  }
  if (!taken) {
    t.stage = Transfer::Stage::Refused;
    return 0;
  }
  if (last) {
    t.stage = Transfer::Stage::Complete;
    return 0;
  }
  return length;
}

// Sets up the easy handle of one hop of `t` to `target`.
std::expected<void, Error> prepareHop(Transfer& t, const url::Url& target,
                                      std::optional<Credentials> credentials,
                                      bool withCredentialHeaders) {
  t.url = target;
  t.stage = Transfer::Stage::Head;
  t.headBytes = 0;
  t.head = ResponseHead{};
  t.remaining.reset();
  t.location.reset();

  long timeoutMs = 0;
  if (t.deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        *t.deadline - std::chrono::steady_clock::now());
    // Spent on earlier hops: the same cause as a timeout inside libcurl.
    if (left.count() <= 0) {
      return std::unexpected(t.error(Error::Kind::Request, CURLE_OPERATION_TIMEDOUT));
    }
    timeoutMs = static_cast<long>(std::min<std::chrono::milliseconds::rep>(left.count(), LONG_MAX));
  }

  for (const auto& header : t.request.headers) {
    if (!withCredentialHeaders && isCredentialHeader(header.name)) continue;
    // "Name;" sends an empty value; "Name:" would remove a header instead.
    const std::string line =
        header.value.empty() ? header.name + ";" : header.name + ": " + header.value;
    curl_slist* grown = curl_slist_append(t.headerList, line.c_str());
    if (grown == nullptr) return std::unexpected(t.error(Error::Kind::Builder));
    t.headerList = grown;
  }

  t.easy = curl_easy_init();
  if (t.easy == nullptr) return std::unexpected(t.error(Error::Kind::Builder));
  CURL* e = t.easy;
  CURLcode setResult = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (setResult == CURLE_OK) setResult = curl_easy_setopt(e, option, value);
  };
  const std::string address(target.href());
  set(CURLOPT_URL, address.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirects are followed here, one hop at a time, so the head of each is
  // seen and only the final one reaches onHead.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  // A client of its own: no connection, name or TLS session is kept for
  // another request.
  set(CURLOPT_FRESH_CONNECT, 1L);
  set(CURLOPT_FORBID_REUSE, 1L);
  set(CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  set(CURLOPT_SSL_SESSIONID_CACHE, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
  set(CURLOPT_SSL_VERIFYPEER, t.request.verifyCertificates ? 1L : 0L);
  set(CURLOPT_SSL_VERIFYHOST, t.request.verifyHostnames ? 2L : 0L);
  set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  if (!t.request.userAgent.empty()) set(CURLOPT_USERAGENT, t.request.userAgent.c_str());
  if (t.headerList != nullptr) set(CURLOPT_HTTPHEADER, t.headerList);
  if (credentials) {
    set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    set(CURLOPT_USERNAME, credentials->user.c_str());
    set(CURLOPT_PASSWORD, credentials->password.c_str());
  }
  if (t.request.noProxy) {
    set(CURLOPT_PROXY, "");
  } else if (!t.proxy.empty()) {
    set(CURLOPT_PROXY, t.proxy.c_str());
    set(CURLOPT_NOPROXY, "");  // every request, whatever no_proxy says
  }
  if (timeoutMs > 0) set(CURLOPT_TIMEOUT_MS, timeoutMs);
  set(CURLOPT_HEADERFUNCTION, &onHeaderLine);
  set(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  set(CURLOPT_WRITEFUNCTION, &onBody);
  set(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  set(CURLOPT_PRIVATE, static_cast<void*>(&t));
  if (setResult != CURLE_OK) return std::unexpected(t.error(Error::Kind::Builder, setResult));
  return {};
}

// The one event thread and its multi handle; made by the first request and
// kept for the life of the process.
class Loop {
 public:
  static Loop* instance() {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    if (Loop* running = current().load(std::memory_order_acquire)) return running;
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return nullptr;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return nullptr;
    auto* made = new Loop(multi);
    try {
      made->thread_ = std::thread([made] { made->run(); });
    } catch (const std::system_error&) {
      curl_multi_cleanup(multi);
      delete made;
      return nullptr;
    }
    made->process_ = ::getpid();
    current().store(made, std::memory_order_release);
    // Registered after libcurl set up its TLS library, so this runs before
    // that library's own clean-up at exit: the thread must be out of libcurl
    // by then.
    std::atexit(&Loop::stopAtExit);
    return made;
  }

  void submit(Request request, Handlers handlers) {
    {
      const std::lock_guard lock(mutex_);
      incoming_.emplace_back(std::move(request), std::move(handlers));
    }
    curl_multi_wakeup(multi_);
  }

 private:
  explicit Loop(CURLM* multi) : multi_(multi) {}

  // Read at exit, on whichever thread ends the process.
  static std::atomic<Loop*>& current() {
    static std::atomic<Loop*> loop = nullptr;
    return loop;
  }

  // Transfers still in flight at exit are abandoned: their onDone never runs.
  // A forked child that exits has no event thread to stop, and its copy of
  // the mutex may have been taken by the parent's thread at the fork: it
  // touches nothing.
  static void stopAtExit() {
    Loop* loop = current().load(std::memory_order_acquire);
    if (loop->process_ != ::getpid()) return;
    {
      const std::lock_guard lock(loop->mutex_);
      loop->stopping_ = true;
    }
    curl_multi_wakeup(loop->multi_);
    if (loop->thread_.get_id() == std::this_thread::get_id()) {
      loop->thread_.detach();
    } else {
      loop->thread_.join();
    }
  }

  void run() {
    // A name of its own, not the one it would inherit from whichever thread
    // (a worker of the run time, say) made the first request.
    pthread_setname_np(pthread_self(), "http client");
    // libcurl sends without raising SIGPIPE, but a peer gone mid-write must
    // never end the process from this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    for (;;) {
      std::vector<std::pair<Request, Handlers>> incoming;
      {
        const std::lock_guard lock(mutex_);
        if (stopping_) return;
        incoming.swap(incoming_);
      }
      for (auto& [request, handlers] : incoming) start(std::move(request), std::move(handlers));
      int active = 0;
      curl_multi_perform(multi_, &active);
      // One ended hop at a time: ending one may start the next hop of its
      // transfer, and nothing is gathered that could fail to be.
      int queued = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
        if (message->msg != CURLMSG_DONE) continue;
        void* owner = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &owner);
        hopEnded(*static_cast<Transfer*>(owner), message->data.result);
      }
      curl_multi_poll(multi_, nullptr, 0, kIdleWaitMs, nullptr);
    }
  }

  // Nothing thrown here leaves the thread: a request that cannot be taken in
  // (no memory for it) fails at once, and one taken in fails, whatever goes
  // wrong while it starts, as a Builder error of its own.
  void start(Request request, Handlers handlers) noexcept {
    Transfer* t = nullptr;
    try {
      if (transfers_.size() == transfers_.capacity()) {
        transfers_.reserve(std::max<std::size_t>(8, 2 * transfers_.capacity()));
      }
      // Allocated before anything is moved into it; then kept without a
      // reallocation that could fail.
      transfers_.push_back(std::make_unique<Transfer>(std::move(request), std::move(handlers)));
      t = transfers_.back().get();
    } catch (...) {
      return report(handlers.onDone,
                    std::unexpected(Error{Error::Kind::Builder, std::nullopt, 0, 0}));
    }
    try {
      begin(*t);
    } catch (...) {
      abandon(*t, Error::Kind::Builder);
    }
  }

  void begin(Transfer& t) {
    if (t.request.timeout) t.deadline = std::chrono::steady_clock::now() + *t.request.timeout;
    auto parsed = url::Url::parse(t.request.url);
    std::optional<Address> address;
    if (parsed) address = splitCredentials(*parsed);
    if (!address) {
      // The text did not parse, so its credentials cannot be told apart
      // from the rest: it is named nowhere.
      return fail(t, Error{Error::Kind::Builder, std::nullopt, 0, 0});
    }
    t.url = address->url;
    if (!isWebScheme(address->url.scheme()) || address->url.hostname().empty()) {
      return fail(t, t.error(Error::Kind::Builder));
    }
    bool usable = isFieldValue(t.request.userAgent);
    for (const auto& header : t.request.headers) {
      usable = usable && isToken(header.name) && isFieldValue(header.value);
    }
    if (!t.request.noProxy && t.request.proxy) {
      auto proxy = usableProxy(*t.request.proxy);
      usable = usable && proxy.has_value();
      if (proxy) t.proxy = *std::move(proxy);
    }
    if (!usable) return fail(t, t.error(Error::Kind::Builder));
    t.firstOrigin = address->url.origin();
    t.firstCredentials = address->credentials;
    startHop(t, address->url, address->credentials, true);
  }

  void startHop(Transfer& t, const url::Url& target, std::optional<Credentials> credentials,
                bool sameOrigin) {
    auto prepared = prepareHop(t, target, std::move(credentials), sameOrigin);
    if (!prepared) return fail(t, prepared.error());
    if (curl_multi_add_handle(multi_, t.easy) != CURLM_OK) {
      return fail(t, t.error(Error::Kind::Builder));
    }
  }

  void hopEnded(Transfer& t, CURLcode code) noexcept {
    curl_multi_remove_handle(multi_, t.easy);
    t.releaseHop();
    switch (t.stage) {
      case Transfer::Stage::Redirect:
        return followRedirect(t);
      case Transfer::Stage::Complete:
      case Transfer::Stage::Declined:
        return succeed(t);
      case Transfer::Stage::Refused:
        return fail(t, t.error(Error::Kind::Body, code));
      case Transfer::Stage::Body:
        // Without Content-Length the end of the connection is the end of
        // the body; with it, fewer bytes mean the body broke off.
        if (code == CURLE_OK && t.remaining.value_or(0) == 0) return succeed(t);
        return fail(t, t.error(Error::Kind::Body, code));
      case Transfer::Stage::Head:
        return fail(t, t.error(Error::Kind::Request, code));
    }
  }

  // A next hop that cannot be started (no memory for it) is a redirect
  // that cannot be followed.
  void followRedirect(Transfer& t) noexcept {
    try {
      // The error names the address whose answer could not be followed.
      if (!t.location || !isWebScheme(t.location->scheme()) || t.location->hostname().empty() ||
          (t.request.httpsRedirectsOnly && t.location->scheme() != "https") ||
          t.redirects == kMaxRedirects) {
        return fail(t, t.error(Error::Kind::Redirect));
      }
      auto next = splitCredentials(*t.location);
      if (!next) return fail(t, t.error(Error::Kind::Redirect));
      ++t.redirects;
      const bool sameOrigin = next->url.origin() == *t.firstOrigin;
      std::optional<Credentials> credentials = next->credentials;
      if (!credentials && sameOrigin) credentials = t.firstCredentials;
      startHop(t, next->url, std::move(credentials), sameOrigin);
    } catch (...) {
      abandon(t, Error::Kind::Redirect);
    }
  }

  void succeed(Transfer& t) noexcept { finish(t, std::move(t.head)); }
  void fail(Transfer& t, Error error) noexcept { finish(t, std::unexpected(std::move(error))); }

  // Ends a transfer whose start or next hop threw midway.
  void abandon(Transfer& t, Error::Kind kind) noexcept {
    if (t.easy != nullptr) curl_multi_remove_handle(multi_, t.easy);
    fail(t, t.error(kind));
  }

  // onDone is the last call: everything else of the transfer goes before it,
  // since it may resume a task that frees what the handlers point to.
  void finish(Transfer& t, std::expected<ResponseHead, Error> outcome) noexcept {
    const auto found = std::ranges::find(transfers_, &t, &std::unique_ptr<Transfer>::get);
    std::unique_ptr<Transfer> owned = std::exchange(*found, std::move(transfers_.back()));
    transfers_.pop_back();
    auto done = std::move(owned->handlers.onDone);
    owned.reset();
    report(done, std::move(outcome));
  }

  // A handler that throws all the same takes nothing else down with it.
  static void report(const std::function<void(std::expected<ResponseHead, Error>)>& done,
                     std::expected<ResponseHead, Error> outcome) noexcept {
    try {
      if (done) done(std::move(outcome));
    } catch (...) {
    }
  }

  CURLM* multi_;
  pid_t process_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  bool stopping_ = false;                               // guarded by mutex_
  std::vector<std::pair<Request, Handlers>> incoming_;  // guarded by mutex_
  std::vector<std::unique_ptr<Transfer>> transfers_;    // in flight; event thread only
};

}  // namespace

std::optional<std::uint64_t> parseContentLength(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  // Unsigned, so no sign is read; an empty text is no number either.
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

std::optional<std::string_view> ResponseHead::header(std::string_view name) const {
  for (const auto& header : headers) {
    if (text::asciiEqualsIgnoringCase(header.name, name)) return header.value;
  }
  return std::nullopt;
}

void get(Request request, Handlers handlers) {
  Loop* loop = Loop::instance();
  if (loop == nullptr) {
    std::optional<std::string> address;
    if (auto parsed = url::Url::parse(request.url)) {
      if (auto split = splitCredentials(*parsed)) address = std::string(split->url.href());
    }
    Error failure{Error::Kind::Builder, std::move(address), 0, 0};
    if (auto loaded = loadCurl(); !loaded) failure.loadFailure = std::move(loaded.error());
    if (handlers.onDone) handlers.onDone(std::unexpected(std::move(failure)));
    return;
  }
  loop->submit(std::move(request), std::move(handlers));
}

}  // namespace vaelt::http
