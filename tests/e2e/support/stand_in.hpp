// A loopback stand-in of the Vaelt service: one HTTP/1.1 server on 127.0.0.1
// that answers for every host name a page may use. Names under .localhost
// reach loopback in the web engine, so the service's host, its tenants and a
// foreign site are all this one server:
//   vaelt.localhost            the service's host
//   <tenant>.vaelt.localhost   a tenant (acme, globex, ...)
//   anything else              a foreign site (elsewhere.localhost)
// It runs on a thread of the test process and stops when the object goes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace vaelt::e2e {

struct Request {
  std::string method;
  std::string target;                          // as sent: "/dashboard?x=1"
  std::string path;                            // the target without its query
  std::string query;                           // after "?", without it
  std::string host;                            // the Host header without its port, in lower case
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Response {
  int status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  static Response html(std::string body);
  static Response redirect(std::string location, int status = 302);
  static Response notFound();
};

// Called on the server's thread.
using Handler = std::function<Response(const Request&)>;

class StandIn {
 public:
  static constexpr std::string_view kBaseHost = "vaelt.localhost";
  static constexpr std::string_view kForeignHost = "elsewhere.localhost";
  // The port that test builds of the program name in their entry URL.
  static constexpr std::uint16_t kFixedPort = 47080;

  // Port 0 takes a free port. A fixed port that is in use is tried again
  // until `busyWait` has passed, so that stand-ins of tests that share the
  // machine's loopback take turns instead of answering each other's program.
  static std::expected<std::unique_ptr<StandIn>, std::string> start(
      std::uint16_t port = 0, std::chrono::milliseconds busyWait = std::chrono::seconds(0));

  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  ~StandIn();

  std::uint16_t port() const { return port_; }
  // "http://<host>:<port>"
  std::string origin(std::string_view host = kBaseHost) const;
  // origin(host) + path
  std::string url(std::string_view host, std::string_view path) const;
  // "<tenant>.vaelt.localhost"
  static std::string tenantHost(std::string_view tenant);
  static bool isServiceHost(std::string_view host);

  // A page or route of the test's own, for every host; it comes before the
  // built-in ones and replaces an earlier one for the same path.
  void handle(std::string path, Handler handler);
  void page(std::string path, std::string html);

  // The requests answered so far, in order.
  std::vector<Request> requests() const;
  // Waits for a request (among all, earlier ones too) that `matches`.
  bool waitForRequest(const std::function<bool(const Request&)>& matches,
                      std::chrono::milliseconds limit) const;

 private:
  StandIn(int listener, int wakeRead, int wakeWrite, std::uint16_t port);
  void serve();
  Response answer(const Request& request) const;
  Response builtIn(const Request& request) const;

  int listener_;
  int wakeRead_;
  int wakeWrite_;
  std::uint16_t port_;
  mutable std::mutex mutex_;
  mutable std::condition_variable served_;
  std::map<std::string, Handler> routes_;
  std::vector<Request> requests_;
  std::thread thread_;
};

// The built-in pages, by the element ids a test scripts or clicks.
//
// On a service host (the base host or a tenant):
//   /dashboard           "Vaelt dashboard" with
//     #foreign-link        <a> to http://elsewhere.localhost:<port>/landing
//     #blank-link          <a target="_blank"> to the same foreign page (?via=blank)
//     #open-button         <button> calling window.open(foreign page ?via=open)
//     #open-about-button   <button> calling window.open("about:blank")
//     #mailto-link         <a> to mailto:support@example.com?subject=Hello
//     #tel-link            <a> to tel:+81-3-1234-5678
//     #tenant-link         <a> to http://acme.vaelt.localhost:<port>/dashboard
//     #base-link           <a> to http://vaelt.localhost:<port>/dashboard
//     #local-link          <a> to /page/local on the same host
//   /                    302 to /dashboard on the same host
//   /page/<name>         a plain page titled <name>
//   /redirect/tenant/<t> 302 to http://<t>.vaelt.localhost:<port>/dashboard
//   /redirect/base       302 to http://vaelt.localhost:<port>/dashboard
//   anything else        404
// On any other host, every path: a plain page titled "Elsewhere".
std::string dashboardHtml(std::string_view host, std::uint16_t port);

}  // namespace vaelt::e2e
