// The loopback stand-in of the vendor's download host for the update road's
// end-to-end tests: https://download.vaelt.localhost:47443, the endpoint the
// program's test builds ask, with a certificate that the test process, and
// so every program it starts, trusts.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "e2e/support/harness.hpp"
#include "support/https/loopback.hpp"

namespace vaelt::e2e {

namespace https = testing_support::https;

inline constexpr std::uint16_t kDownloadPort = 47443;
inline constexpr const char* kDownloadHostName = "download.vaelt.localhost";
inline constexpr const char* kEndpoint =
    "https://download.vaelt.localhost:47443/desktop/latest.json";
inline constexpr const char* kFailurePrefix = "アップデートの確認に失敗しました: ";

// The download host, answering the manifest's path with `manifest`.
inline std::unique_ptr<https::Server> startDownloadHost(https::Handler manifest) {
  auto host = https::startServer({.tls = https::identity(https::Identity::Localhost),
                                  .port = kDownloadPort,
                                  .busyWait = std::chrono::minutes(5)});
  if (host) host->route("/desktop/latest.json", std::move(manifest));
  return host;
}

// Standard error once it holds a whole line, or what it holds after `limit`.
inline std::string firstLine(const Program& program, std::chrono::milliseconds limit) {
  using namespace std::chrono_literals;
  std::string err;
  for (const auto deadline = std::chrono::steady_clock::now() + limit;
       err.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    err = program.process.stderrText();
  }
  return err;
}

}  // namespace vaelt::e2e
