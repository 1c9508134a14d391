// The client against the curl tool on one large download from loopback:
// throughput ratio (goal: at least 0.9) and the client's peak resident memory
// growth divided by the body's size (goal: at most 1.1). The goal is measured
// into the byte buffer the download keeps the package in; the second line of
// each scheme drops the body, as curl -o /dev/null does, to show the client
// apart from the cost of landing the bytes in fresh memory.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>

#include "bench/process_memory.hpp"
#include "lib/buffer/byte_buffer.hpp"
#include "lib/http/client.hpp"
#include "support/https/authority.hpp"
#include "support/https/server.hpp"

extern char** environ;

namespace {

namespace https = vaelt::testing_support::https;
using Clock = std::chrono::steady_clock;

using vaelt::bench::resetPeak;
using vaelt::bench::statusBytes;

struct Run {
  double seconds = 0;
  std::uint64_t bytes = 0;
  std::uint64_t peakGrowth = 0;
  bool ok = false;
};

// Where the client's body goes: the byte buffer the download keeps it in,
// or nowhere (the client alone, as curl -o /dev/null).
enum class Sink { Buffer, Discard };

Run throughClient(const std::string& url, Sink sink) {
  Run run;
  const bool peakReset = resetPeak();
  const std::uint64_t before = statusBytes("VmRSS");
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  vaelt::buffer::ByteBuffer body;
  const auto start = Clock::now();
  vaelt::http::Request request;
  request.url = url;
  request.userAgent = "vaelt-bench/1.0";
  request.headers = {{"Accept", "application/octet-stream"}};
  vaelt::http::Handlers handlers;
  handlers.onHead = [](const vaelt::http::ResponseHead& head) { return head.status == 200; };
  std::uint64_t received = 0;
  handlers.onChunk = [&body, &received, sink](std::span<const std::uint8_t> piece) {
    received += piece.size();
    return sink == Sink::Discard || body.append(piece);
  };
  handlers.onDone = [&](std::expected<vaelt::http::ResponseHead, vaelt::http::Error> result) {
    if (!result) std::fprintf(stderr, "client: %s\n", result.error().text().c_str());
    const std::lock_guard lock(mutex);
    run.ok = result.has_value();
    done = true;
    ended.notify_all();
  };
  vaelt::http::get(std::move(request), std::move(handlers));
  {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return done; });
  }
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.bytes = received;
  run.peakGrowth = peakReset ? statusBytes("VmHWM") - before : 0;
  return run;
}

Run throughCurl(const std::string& url) {
  Run run;
  const char* argv[] = {"curl", "-sS", "--http1.1", "-o", "/dev/null", url.c_str(), nullptr};
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) {
    std::fprintf(stderr, "curl cannot be started\n");
    return run;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const std::uint64_t size = mib << 20;
  if (auto trusted = https::trustTestAuthority(); !trusted) {
    std::fprintf(stderr, "cannot trust the test authority: %s\n", trusted.error().c_str());
    return 1;
  }
  int failures = 0;
  std::printf("%-6s %-8s %12s %12s %7s %12s\n", "scheme", "into", "client", "curl", "ratio",
              "memory/body");
  for (const bool tls : {false, true}) {
    std::optional<https::TlsIdentity> identity;
    if (tls) identity = https::identity(https::Identity::Localhost);
    auto server = https::Server::start({.tls = identity});
    if (!server) {
      std::fprintf(stderr, "server: %s\n", server.error().c_str());
      return 1;
    }
    (*server)->route("/pkg", https::Response::stream(size, https::patternSource(size)));
    const std::string url = (*server)->url("/pkg");
    for (const Sink sink : {Sink::Buffer, Sink::Discard}) {
      const Run client = throughClient(url, sink);
      const Run curl = throughCurl(url);
      if (!client.ok || client.bytes != size || !curl.ok) {
        std::fprintf(stderr, "%s: a download failed\n", url.c_str());
        ++failures;
        continue;
      }
      const double clientRate = static_cast<double>(size) / client.seconds / (1 << 20);
      const double curlRate = static_cast<double>(size) / curl.seconds / (1 << 20);
      std::printf("%-6s %-8s %6.0f MiB/s %6.0f MiB/s %7.2f %12.3f\n", tls ? "https" : "http",
                  sink == Sink::Buffer ? "buffer" : "nowhere", clientRate, curlRate,
                  clientRate / curlRate,
                  static_cast<double>(client.peakGrowth) / static_cast<double>(size));
    }
  }
  std::printf("goals: ratio >= 0.90, memory/body <= 1.10 (%llu MiB body)\n",
              static_cast<unsigned long long>(mib));
  return failures == 0 ? 0 : 1;
}
