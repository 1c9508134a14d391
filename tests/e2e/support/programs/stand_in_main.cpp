// The stand-in service as a program of its own, for running the program by
// hand against it:
//   vaelt-stand-in [--port N]
// Prints the dashboard's address, serves until SIGINT or SIGTERM, and ends
// with its parent.
#include <signal.h>
#include <sys/prctl.h>

#include <charconv>
#include <cstdio>
#include <string_view>

#include "e2e/support/stand_in.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = vaelt::e2e::StandIn::kFixedPort;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      std::string_view value = argv[++i];
      auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
      if (error != std::errc{} || end != value.data() + value.size()) {
        std::fprintf(stderr, "vaelt-stand-in: not a port: %s\n", argv[i]);
        return 2;
      }
    } else {
      std::fputs("usage: vaelt-stand-in [--port N]\n", stderr);
      return 2;
    }
  }
  prctl(PR_SET_PDEATHSIG, SIGTERM);

  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Blocked before the server's thread starts, so only sigwait sees them.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  auto server = vaelt::e2e::StandIn::start(port);
  if (!server) {
    std::fprintf(stderr, "vaelt-stand-in: %s\n", server.error().c_str());
    return 1;
  }
  std::printf("%s\n", (*server)->url(vaelt::e2e::StandIn::kBaseHost, "/dashboard").c_str());
  std::fflush(stdout);
  int received = 0;
  sigwait(&stopSignals, &received);
  return 0;
}
