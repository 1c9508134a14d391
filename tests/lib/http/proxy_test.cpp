// Proxies: taken from the environment as the system's clients do, replaced
// by the request's own, or switched off.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "lib/http/fetch.hpp"

namespace vaelt::http::testing {
namespace {

using server::Response;

// A tunnelling proxy on loopback that records the CONNECT lines it is sent
// and relays each tunnel to 127.0.0.1 at the requested port.
class ConnectProxy {
 public:
  ConnectProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the proxy cannot listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~ConnectProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  // One tunnel at a time is all these tests need.
  void run() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      tunnel(client);
      ::close(client);
    }
  }

  void tunnel(int client) {
    std::string head;
    std::array<char, 16 * 1024> piece{};
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(client, piece.data(), piece.size(), 0);
      if (n <= 0) return;
      head.append(piece.data(), static_cast<std::size_t>(n));
    }
    const std::string line = head.substr(0, head.find("\r\n"));
    {
      const std::lock_guard lock(mutex_);
      lines_.push_back(line);
    }
    const auto colon = line.rfind(':');
    const auto space = line.rfind(' ');
    if (!line.starts_with("CONNECT ") || colon == std::string::npos || space < colon) return;
    const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))));
    if (::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      ::close(upstream);
      return;
    }
    const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {upstream, POLLIN, 0}}};
    for (bool open = true; open && ::poll(fds.data(), fds.size(), 30'000) > 0;) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        const ssize_t n = ::recv(fds[i].fd, piece.data(), piece.size(), 0);
        if (n <= 0 ||
            ::send(fds[1 - i].fd, piece.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
          open = false;
        }
      }
    }
    ::close(upstream);
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

class Proxy : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_);
    server_->route("/desktop/latest.json", Response::text("{}"));
  }
  void TearDown() override {
    ::unsetenv("https_proxy");
    ::unsetenv("no_proxy");
  }

  Outcome fetchThrough(Request request) {
    const Outcome outcome = fetch(std::move(request));
    EXPECT_TRUE(outcome.result && outcome.result->has_value()) << errorText(outcome);
    EXPECT_EQ(outcome.body, "{}");
    return outcome;
  }

  std::string url() const {
    return server_->url("/desktop/latest.json", "download.vaelt.localhost");
  }
  std::string connectLine() const {
    return "CONNECT download.vaelt.localhost:" + std::to_string(server_->port()) + " HTTP/1.1";
  }

  std::unique_ptr<server::Server> server_ = startTlsServer();
  ConnectProxy environmentProxy_;
  ConnectProxy ownProxy_;
};

TEST_F(Proxy, TakesHttpsProxyFromTheEnvironment) {
  ::setenv("https_proxy", environmentProxy_.url().c_str(), 1);
  fetchThrough(requestFor(url()));
  EXPECT_EQ(environmentProxy_.lines(), std::vector<std::string>{connectLine()});
}

TEST_F(Proxy, NoProxyGoesDirectWhateverTheEnvironmentSays) {
  ::setenv("https_proxy", environmentProxy_.url().c_str(), 1);
  Request request = requestFor(url());
  request.noProxy = true;
  request.proxy = ownProxy_.url();
  fetchThrough(request);
  EXPECT_TRUE(environmentProxy_.lines().empty());
  EXPECT_TRUE(ownProxy_.lines().empty());
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(Proxy, TheRequestsOwnProxyCarriesItEvenForHostsTheEnvironmentExempts) {
  ::setenv("https_proxy", environmentProxy_.url().c_str(), 1);
  ::setenv("no_proxy", "localhost,.localhost", 1);
  Request request = requestFor(url());
  request.proxy = ownProxy_.url();
  fetchThrough(request);
  EXPECT_EQ(ownProxy_.lines(), std::vector<std::string>{connectLine()});
  EXPECT_TRUE(environmentProxy_.lines().empty());
}

}  // namespace
}  // namespace vaelt::http::testing
