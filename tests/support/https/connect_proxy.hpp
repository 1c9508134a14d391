// A proxy on loopback that records the first line of every request it is
// sent. It either relays each CONNECT tunnel to 127.0.0.1 at the requested
// port, for tests that must still reach the loopback server through it,
// hangs up at once, for tests that only ask whether a client used it, or
// answers every request with the bytes of a source, as a hostile proxy.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/https/server.hpp"

namespace vaelt::testing_support::https {

class ConnectProxy {
 public:
  enum class Mode { Relay, HangUp, Answer };

  // A proxy that cannot listen leaves lines() empty and fails the test.
  explicit ConnectProxy(Mode mode = Mode::Relay);
  // Answers each request, once its head is read, with what `answer` gives
  // until it ends or the client goes; without a source, says nothing until
  // the client goes.
  explicit ConnectProxy(BodySource answer);
  ~ConnectProxy();
  ConnectProxy(const ConnectProxy&) = delete;
  ConnectProxy& operator=(const ConnectProxy&) = delete;

  std::string url() const;
  std::vector<std::string> lines() const;
  // Waits until a request line equal to `line` has come.
  bool waitForLine(const std::string& line, std::chrono::milliseconds limit) const;

 private:
  void run();
  void serve(int client);

  Mode mode_;
  BodySource answer_;
  int listener_ = -1;
  std::atomic<int> client_ = -1;  // the connection being served
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace vaelt::testing_support::https
