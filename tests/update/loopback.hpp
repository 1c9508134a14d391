// The update road against the loopback HTTPS server: each test process trusts
// the tests' certificate authority (in a mount namespace of its own, before
// any thread starts) and starts without proxy settings.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "support/https/authority.hpp"
#include "support/https/server.hpp"

namespace vaelt::update::testing {

namespace server = testing_support::https;

class LoopbackEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "HTTP_PROXY",
                             "HTTPS_PROXY", "ALL_PROXY", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    auto trusted = server::trustTestAuthority();
    ASSERT_TRUE(trusted.has_value()) << trusted.error();
  }
};

inline ::testing::Environment* const kLoopbackEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoopbackEnvironment);

// A server with the certificate of localhost and download.vaelt.localhost.
inline std::unique_ptr<server::Server> startHttpsServer() {
  auto started = server::Server::start({.tls = server::identity(server::Identity::Localhost)});
  if (!started) ADD_FAILURE() << started.error();
  return started ? std::move(*started) : nullptr;
}

// A port on loopback that nobody listens on.
inline std::uint16_t closedPort() {
  auto probe = server::Server::start({});
  return probe ? (*probe)->port() : 1;  // the probe has gone: nothing answers there now
}

}  // namespace vaelt::update::testing
