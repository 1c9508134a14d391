// The update road against the loopback HTTPS server, in a test process that
// trusts the tests' certificate authority and starts without proxy settings.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "lib/http/client.hpp"
#include "support/https/loopback.hpp"

namespace vaelt::update::testing {

namespace server = testing_support::https;
using server::closedPort;
using server::startTlsServer;

// A proxy from the environment that would hold the road reading or waiting
// without end, with the waits its row runs under: rows of endless bytes
// wait longer than the test, so only their own bound can end them in time.
struct HostileProxy {
  const char* name;
  server::BodySource answer;
  http::WaitBounds waits;
};

inline std::vector<HostileProxy> hostileProxies() {
  using namespace std::chrono_literals;
  const std::string proxy407 = "HTTP/1.1 407 Proxy Authentication Required\r\n";
  return {
      {"a 407 with a body of a vast length",
       server::endlessSource(proxy407 + "Content-Length: 999999999999999\r\n\r\n", 'x'),
       {.connect = 120s, .stall = 120s}},
      {"a 407 with a chunk extension without end",
       server::endlessSource(proxy407 + "Transfer-Encoding: chunked\r\n\r\n1;", 'e'),
       {.connect = 120s, .stall = 120s}},
      {"no answer to CONNECT", server::BodySource{}, {.connect = 5s, .stall = 120s}},
  };
}

}  // namespace vaelt::update::testing
