// What every test against the loopback server needs: a process that trusts
// the test authority and reaches loopback without a proxy, and servers
// started or a port left closed for it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <memory>

#include "support/https/authority.hpp"
#include "support/https/server.hpp"

namespace vaelt::testing_support::https {

// Runs before any thread starts, as trustTestAuthority() needs; the proxy
// variables go so that a machine's own settings cannot reroute loopback
// unless a test sets one itself. Programs the test starts inherit both.
class LoopbackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    auto trusted = trustTestAuthority();
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
  }
};

inline ::testing::Environment* const kLoopbackEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopbackEnvironment);

// Null, with the reason as a test failure, when it cannot start.
inline std::unique_ptr<Server> startServer(Server::Options options = {}) {
  auto started = Server::start(std::move(options));
  if (!started) ADD_FAILURE() << started.error();
  return started ? std::move(*started) : nullptr;
}

inline std::unique_ptr<Server> startTlsServer(Identity which = Identity::Localhost) {
  return startServer({.tls = identity(which)});
}

// A port on loopback that nobody listens on.
inline std::uint16_t closedPort() {
  auto probe = Server::start({});
  return probe ? (*probe)->port() : 1;  // the probe has gone: nothing answers there now
}

}  // namespace vaelt::testing_support::https
