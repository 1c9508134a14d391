// Proxies: taken from the environment as the system's clients do, replaced
// by the request's own, or switched off.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "lib/http/fetch.hpp"
#include "support/https/connect_proxy.hpp"

namespace vaelt::http::testing {
namespace {

using server::ConnectProxy;
using server::Response;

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
