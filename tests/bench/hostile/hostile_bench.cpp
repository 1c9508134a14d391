// Hostile servers and proxies against the client with the product's bounds:
// for each, the time until the hop fails with its line (goal: within its
// bound plus 5 s), the peak resident memory above what the process held
// before the request (goal: at most 64 MiB) and the CPU seconds the client's
// event thread spent meanwhile (goal: the rows of endless bytes at most 1 s
// in all). Each row runs in a child process of its own, so a row that never
// ends (a client without the bounds) is given up without holding the rest.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "bench/process_memory.hpp"
#include "lib/http/client.hpp"
#include "support/https/authority.hpp"
#include "support/https/connect_proxy.hpp"
#include "support/https/server.hpp"

extern char** environ;

namespace {

namespace https = vaelt::testing_support::https;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kChunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
const std::string k407 = "HTTP/1.1 407 Proxy Authentication Required\r\n";

struct Row {
  const char* name;
  bool endless;       // endless bytes, rather than a wait
  const char* bound;  // the bound that should end it
  https::Response answer;
  std::optional<https::BodySource> proxy = {};
  bool plainServer = false;  // TLS spoken to a server that never answers it
};

std::vector<Row> rows() {
  https::Response tickets = https::Response::text("never sent");
  tickets.endlessTickets = true;
  https::Response silent = https::Response::text("late");
  silent.delay = 1h;
  return {
      {"chunk extension without end", true, "256 KiB",
       https::Response::endless(kChunkedHead + "1;", 'e')},
      {"last chunk's extension after the body", true, "256 KiB",
       https::Response::endless(kChunkedHead + "5\r\nhello\r\n0;", 'e')},
      {"TLS session tickets without end", true, "256 KiB", tickets},
      {"proxy: 407 with a vast Content-Length", true, "64 KiB", https::Response::text("-"),
       https::endlessSource(k407 + "Content-Length: 999999999999999\r\n\r\n", 'x')},
      {"proxy: 407 chunked without end", true, "64 KiB", https::Response::text("-"),
       https::endlessSource(k407 + "Transfer-Encoding: chunked\r\n\r\n7fffffff\r\n", 'x')},
      {"proxy: 407 chunk extension without end", true, "64 KiB", https::Response::text("-"),
       https::endlessSource(k407 + "Transfer-Encoding: chunked\r\n\r\n1;", 'e')},
      {"head never comes", false, "30 s", silent},
      {"head, a byte every 5 s", false, "30 s",
       https::Response::endless("HTTP/1.1 200 OK\r\nX-Slow: ", 'a', 1, 5s)},
      {"body, a byte every 5 s", false, "30 s",
       https::Response::endless("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", 'a', 1, 5s)},
      {"proxy: no answer to CONNECT", false, "30 s", https::Response::text("-"),
       https::BodySource{}},
      {"TLS handshake never answered", false, "30 s", https::Response::text("-"), {}, true},
  };
}

using vaelt::bench::resetPeak;
using vaelt::bench::statusBytes;

// CPU seconds of this process's thread of that name, 0 when there is none.
double threadCpuSeconds(const std::string& name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  double seconds = 0;
  while (dirent* entry = ::readdir(tasks)) {
    const std::string task = std::string("/proc/self/task/") + entry->d_name;
    std::string comm;
    std::getline(std::ifstream(task + "/comm"), comm);
    if (comm != name) continue;
    std::string stat;
    std::getline(std::ifstream(task + "/stat"), stat);
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
      if (i == 14 || i == 15) ticks += std::stod(field);  // utime, stime
    }
    seconds = ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  ::closedir(tasks);
  return seconds;
}

// Loads the client and starts its thread, whose start is no part of a row.
void warmUp() {
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  vaelt::http::Request request;
  request.url = "http://127.0.0.1:1/";
  vaelt::http::Handlers handlers;
  handlers.onDone = [&](std::expected<vaelt::http::ResponseHead, vaelt::http::Error>) {
    const std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  };
  vaelt::http::get(std::move(request), std::move(handlers));
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return done; });
}

// One row, in this process; prints "seconds peakMiB cpuSeconds line".
int runRow(const Row& row, int giveUpSeconds) {
  warmUp();
  auto server = https::Server::start(
      {.tls = row.plainServer ? std::nullopt
                              : std::optional(https::identity(https::Identity::Localhost))});
  if (!server) return 2;
  (*server)->route("/row", row.answer);
  std::optional<https::ConnectProxy> proxy;
  if (row.proxy) proxy.emplace(*row.proxy);
  vaelt::http::Request request;
  request.url = row.plainServer ? "https://localhost:" + std::to_string((*server)->port()) + "/row"
                                : (*server)->url("/row", "download.vaelt.localhost");
  request.userAgent = "vaelt-bench/1.0";
  if (proxy) request.proxy = proxy->url();
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<std::string> line;
  vaelt::http::Handlers handlers;
  handlers.onDone = [&](std::expected<vaelt::http::ResponseHead, vaelt::http::Error> result) {
    const std::lock_guard lock(mutex);
    line = result ? std::string("(no failure)") : result.error().text();
    ended.notify_all();
  };
  const double cpuBefore = threadCpuSeconds("http client");
  const bool peakReset = resetPeak();
  const std::uint64_t before = statusBytes("VmRSS");
  const auto start = Clock::now();
  vaelt::http::get(std::move(request), std::move(handlers));
  std::unique_lock lock(mutex);
  ended.wait_for(lock, std::chrono::seconds(giveUpSeconds), [&] { return line.has_value(); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double peak =
      peakReset ? static_cast<double>(statusBytes("VmHWM") - before) / (1 << 20) : -1;
  std::printf("%.2f %.1f %.2f %s\n", seconds, peak, threadCpuSeconds("http client") - cpuBefore,
              line.value_or("(no line)").c_str());
  std::fflush(stdout);
  // A transfer that never ends would hold an orderly exit.
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (auto trusted = https::trustTestAuthority(); !trusted) {
    std::fprintf(stderr, "cannot trust the test authority: %s\n", trusted.error().c_str());
    return 1;
  }
  const auto table = rows();
  if (argc > 2) return runRow(table.at(std::stoul(argv[2])), std::atoi(argv[1]));
  const std::string giveUp = argc > 1 ? argv[1] : "60";
  struct Child {
    pid_t pid = 0;
    FILE* out = nullptr;
  };
  std::vector<Child> children;
  for (std::size_t i = 0; i < table.size(); ++i) {
    int pipe[2];
    if (::pipe(pipe) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe[0]);
    const std::string index = std::to_string(i);
    const char* args[] = {argv[0], giveUp.c_str(), index.c_str(), nullptr};
    Child child;
    if (posix_spawn(&child.pid, "/proc/self/exe", &actions, nullptr, const_cast<char* const*>(args),
                    environ) != 0) {
      return 1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    child.out = ::fdopen(pipe[0], "r");
    children.push_back(child);
  }
  std::printf("%-40s %8s %7s %9s %8s  %s\n", "row", "bound", "line s", "peak MiB", "CPU s", "line");
  double endlessCpu = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    char text[4096] = "";
    if (std::fgets(text, sizeof text, children[i].out) == nullptr)
      std::strcpy(text, "? ? ? (none)");
    ::fclose(children[i].out);
    ::waitpid(children[i].pid, nullptr, 0);
    double seconds = 0, peak = 0, cpu = 0;
    int used = 0;
    std::sscanf(text, "%lf %lf %lf %n", &seconds, &peak, &cpu, &used);
    std::string line = text + used;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (table[i].endless) endlessCpu += cpu;
    std::printf("%-40s %8s %7.2f %9.1f %8.2f  %s\n", table[i].name, table[i].bound, seconds, peak,
                cpu, line.c_str());
  }
  std::printf("CPU of the endless rows in all: %.2f s\n", endlessCpu);
  return 0;
}
