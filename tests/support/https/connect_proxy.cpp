/*
 * A loopback HTTP proxy for tests. The constructor listens on a port the kernel picks and starts a
 * thread that runs run(), which takes one client at a time. For each client, serve() reads the
 * request head, records its first line in lines_ under mutex_ and wakes waitForLine through
 * changed_. Then, by mode, it hangs up, streams bytes from a BodySource, or tunnels a CONNECT to a
 * loopback port. The destructor shuts the sockets down to unblock that thread before joining it.
 */
#include "support/https/connect_proxy.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace vaelt::testing_support::https {
namespace {

// `port` is in host order; 0 lets the kernel choose a free port on bind.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// Copies both ways until either side closes or nothing moves for 30 s.
void relay(int client, int upstream) {
  std::array<char, 16 * 1024> piece{};
  std::array<pollfd, 2> fds{{{client, POLLIN, 0}, {upstream, POLLIN, 0}}};
  // The loop also ends when poll returns 0 after 30 s of quiet, or fails.
  for (bool open = true; open && ::poll(fds.data(), fds.size(), 30'000) > 0;) {
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      const ssize_t n = ::recv(fds[i].fd, piece.data(), piece.size(), 0);
      // n <= 0 means the peer closed or failed, and a short send counts the same. 1 - i picks the
      // other socket.
      if (n <= 0 ||
          ::send(fds[1 - i].fd, piece.data(), static_cast<std::size_t>(n), MSG_NOSIGNAL) != n) {
        open = false;
      }
    }
  }
}

}  // namespace

ConnectProxy::ConnectProxy(Mode mode) : mode_(mode) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = loopback(0);
  socklen_t size = sizeof address;
  // getsockname reads back the port that binding to 0 chose. On failure, only a test failure is
  // recorded and construction goes on.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    ADD_FAILURE() << "the proxy cannot listen";
  }
  // port_ is set before the thread starts, so url() needs no lock.
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { run(); });
}

// The thread is already running when answer_ is set, so both sides touch it only under mutex_.
ConnectProxy::ConnectProxy(BodySource answer) : ConnectProxy(Mode::Answer) {
  const std::lock_guard lock(mutex_);
  answer_ = std::move(answer);
}

// Shutting the listener down makes accept4 in run() fail and return. Shutting the current client
// down ends a recv blocked in serve() or relay(), so join can finish.
ConnectProxy::~ConnectProxy() {
  ::shutdown(listener_, SHUT_RDWR);
  if (const int client = client_.load(); client >= 0) ::shutdown(client, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

std::string ConnectProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ConnectProxy::lines() const {
  const std::lock_guard lock(mutex_);
  return lines_;
}

bool ConnectProxy::waitForLine(const std::string& line, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so a line recorded earlier returns true at once. False means
  // `limit` passed without it.
  return changed_.wait_for(
      lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
}

// One connection at a time is all the tests need.
void ConnectProxy::run() {
  for (;;) {
    // Fails once the destructor shuts the listener down, which ends the thread.
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    client_ = client;
    serve(client);
    client_ = -1;
    ::close(client);
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  std::array<char, 16 * 1024> piece{};
  // Hanging up needs only the line; a tunnel must not start before the whole
  // head is read, or its rest would be relayed as the tunnel's first bytes.
  const std::string_view end = mode_ == Mode::HangUp ? "\r\n" : "\r\n\r\n";
  // A peer that closes early leaves a partial head.
  while (head.find(end) == std::string::npos) {
    const ssize_t n = ::recv(client, piece.data(), piece.size(), 0);
    if (n <= 0) break;
    head.append(piece.data(), static_cast<std::size_t>(n));
  }
  // Without any CRLF, the whole head becomes the line.
  const std::string line = head.substr(0, head.find("\r\n"));
  {
    const std::lock_guard lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // An incomplete head gets no reply.
  if (mode_ == Mode::HangUp || head.find("\r\n\r\n") == std::string::npos) return;
  if (mode_ == Mode::Answer) {
    BodySource answer;
    {
      const std::lock_guard lock(mutex_);
      answer = answer_;  // a copy: each request is answered from the start
    }
    // Without a source, the proxy reads and discards until the client closes.
    if (!answer) {
      while (::recv(client, piece.data(), piece.size(), 0) > 0) {
      }
      return;
    }
    std::vector<std::uint8_t> bytes(64 * 1024);
    // Each call fills `bytes` and gives how many it filled; 0 ends the answer.
    for (std::size_t n = 0; (n = answer(bytes)) > 0;) {
      if (::send(client, bytes.data(), n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
    }
    return;
  }
  // For "CONNECT localhost:8443 HTTP/1.1", the last colon precedes 8443 and the last space
  // precedes HTTP. stoi then reads 8443 from "8443 HTTP/1.1".
  const auto colon = line.rfind(':');
  const auto space = line.rfind(' ');
  if (!line.starts_with("CONNECT ") || colon == std::string::npos || space < colon) return;
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The host in the request is ignored; the tunnel always goes to 127.0.0.1.
  const sockaddr_in address =
      loopback(static_cast<std::uint16_t>(std::stoi(line.substr(colon + 1))));
  // If the connect fails, the client is closed without a reply.
  if (::connect(upstream, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    const std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, established.data(), established.size(), MSG_NOSIGNAL);
    relay(client, upstream);
  }
  ::close(upstream);
}

}  // namespace vaelt::testing_support::https
