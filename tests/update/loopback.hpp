// The update road against the loopback HTTPS server, in a test process that
// trusts the tests' certificate authority and starts without proxy settings.
#pragma once

#include "support/https/loopback.hpp"

namespace vaelt::update::testing {

namespace server = testing_support::https;
using server::closedPort;
using server::startTlsServer;

}  // namespace vaelt::update::testing
