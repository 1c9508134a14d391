// How long the program's main thread keeps the window from answering while
// it does what could hold it, each against an idle baseline of the same
// program on the same display:
//   (a) 200 navigations across tenants, each recording the tenant, with
//       every fsync and fdatasync of the program held 200 ms;
//   (b) 20 addresses handed to the default handler, 0.3 s apart;
//   (c) 200 failure lines, from the main thread, a worker and the HTTP
//       client's thread in turn, with standard error a terminal that nobody
//       reads;
// and (n), as many navigations on the service's own host, under the same hold:
// what the navigations cost the main thread without the records, which (a)
// cannot go below.
// A probe sends a command through the control channel every 15 ms (or as
// soon as the last one is answered, when that took longer) and takes the
// time until its answer comes back: the main thread's stall. The command
// asks the window its size, which the main thread answers alone; a script
// run in the page ("--probe eval") waits for the web process too, and a page
// that is loading holds its answer for as long as the load takes, so it
// measures the loads of (a) more than the main thread. Printed per
// case: the longest stall and its 99th percentile, idle and under load.
// Goal: the longest stall under load within 16 ms (one frame) of the idle
// one. A case that cannot end within 120 s is reported as such.
//
//   responsiveness_bench [--program PATH] [--probe eval|window-state] [--case n|a|b|c]...
//
// --program  the test build to measure (default: this build's
//            vaelt-desktop-test), so that builds before and after a change
//            can be compared;
// --probe    the round trip: "window-state" (the default) or "eval";
// --case     only the named cases (default all).
#include <fcntl.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"
#include "support/descriptor_passing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using vaelt::e2e::Environment;
using vaelt::e2e::Harness;
using vaelt::e2e::Json;
using vaelt::e2e::Program;
using vaelt::e2e::StandIn;

constexpr auto kProbeInterval = 15ms;
constexpr auto kBaseline = 5s;
// After start-up, before the baseline: the first page, the update check
// and its failure line are behind.
constexpr auto kSettle = 2s;
// After the last step of a case: what the step set going still counts.
constexpr auto kTail = 1s;
constexpr auto kCaseLimit = 120s;
constexpr auto kStartLimit = 60s;
constexpr auto kHeld = 200ms;
constexpr double kGoalMs = 16.0;

std::string errnoText(std::string_view what, int code = errno) {
  return std::string(what) + ": " + std::strerror(code);
}

// A descriptor closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int get() const { return fd_; }

 private:
  int fd_ = -1;
};

int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 1000));
}

// The program's events, read from a FIFO as they are written, so that an
// answer's time is when it came, not when someone looked.
class Events {
 public:
  static std::expected<std::unique_ptr<Events>, std::string> open(
      const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) return std::unexpected(errnoText("mkfifo"));
    // Opened first, so that the program's open for writing finds a reader.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errnoText("opening the events FIFO"));
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) != 0) return std::unexpected(errnoText("pipe"));
    std::unique_ptr<Events> events(new Events(std::move(fd), Fd(wake[0]), Fd(wake[1])));
    events->thread_ = std::thread([raw = events.get()] { raw->run(); });
    return events;
  }

  Events(const Events&) = delete;
  Events& operator=(const Events&) = delete;
  ~Events() {
    const char byte = 0;
    (void)!::write(wakeWrite_.get(), &byte, 1);
    thread_.join();
  }

  std::size_t mark() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }

  // The first event from `since` on that `matches`, waited for until
  // `deadline`.
  std::optional<Json> waitFor(const std::function<bool(const Json&)>& matches,
                              Clock::time_point deadline, std::size_t since = 0) {
    std::unique_lock lock(mutex_);
    for (std::size_t checked = since;;) {
      for (; checked < events_.size(); ++checked) {
        if (matches(events_[checked])) return events_[checked];
      }
      if (changed_.wait_until(lock, deadline) == std::cv_status::timeout &&
          checked == events_.size()) {
        return std::nullopt;
      }
    }
  }

  std::optional<Json> waitForEvent(std::string_view name, Clock::time_point deadline,
                                   std::size_t since = 0, std::string_view url = {}) {
    return waitFor(
        [&](const Json& event) {
          return event.value("event", "") == name && (url.empty() || event.value("url", "") == url);
        },
        deadline, since);
  }

  // When the answer to probe `id` came; nothing when it did not come before
  // `deadline` or `stop` was set.
  std::optional<Clock::time_point> waitForAnswer(long id, Clock::time_point deadline,
                                                 const std::atomic<bool>& stop) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (auto found = answers_.find(id); found != answers_.end()) return found->second;
      if (stop.load() || Clock::now() >= deadline) return std::nullopt;
      changed_.wait_until(lock, std::min(deadline, Clock::now() + 20ms));
    }
  }

 private:
  Events(Fd fd, Fd wakeRead, Fd wakeWrite)
      : fd_(std::move(fd)), wakeRead_(std::move(wakeRead)), wakeWrite_(std::move(wakeWrite)) {}

  void run() {
    std::string pending;
    char buffer[64 * 1024];
    for (;;) {
      pollfd ready[2] = {{.fd = fd_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wakeRead_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (ready[1].revents != 0) return;
      const ssize_t got = ::read(fd_.get(), buffer, sizeof buffer);
      const auto at = Clock::now();
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // No writer (yet, or any more): wait for the next one without spinning.
        std::this_thread::sleep_for(5ms);
        continue;
      }
      pending.append(buffer, static_cast<std::size_t>(got));
      std::lock_guard lock(mutex_);
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        Json event = Json::parse(pending.substr(0, end), nullptr, false);
        pending.erase(0, end + 1);
        if (!event.is_object()) continue;
        const std::string name = event.value("event", "");
        if (name == "script-result" && event.contains("id") && event["id"].is_number_integer()) {
          answers_.emplace(event["id"].get<long>(), at);
        } else if (name == "window") {
          answers_.emplace(++windowAnswers_, at);
        } else {
          events_.push_back(std::move(event));
        }
      }
      changed_.notify_all();
    }
  }

  Fd fd_;
  Fd wakeRead_;
  Fd wakeWrite_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> events_;
  // Probe answers by id; a "window" answer carries none, and takes the
  // next number, as the probe numbers its questions.
  std::map<long, Clock::time_point> answers_;
  long windowAnswers_ = 0;
  std::thread thread_;
};

// The program's end of the commands FIFO, written without blocking: a
// program that stopped reading fills it, and the writer waits no longer
// than it is allowed to.
class Commands {
 public:
  static std::expected<Commands, std::string> open(const std::filesystem::path& path,
                                                   Clock::time_point deadline) {
    for (;;) {
      Fd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (fd.get() >= 0) return Commands(std::move(fd));
      if (errno != ENXIO) return std::unexpected(errnoText("opening the commands FIFO"));
      if (Clock::now() >= deadline) {
        return std::unexpected("the program did not open its commands FIFO in time");
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // One line; lines up to the pipe's atomic size never mix with another
  // thread's.
  std::expected<void, std::string> send(const Json& command, Clock::time_point deadline) const {
    const std::string line = command.dump() + "\n";
    if (line.size() > PIPE_BUF) return std::unexpected("a command longer than PIPE_BUF");
    for (;;) {
      const ssize_t written = ::write(fd_.get(), line.data(), line.size());
      if (written == static_cast<ssize_t>(line.size())) return {};
      if (written < 0 && errno != EAGAIN && errno != EINTR) {
        return std::unexpected(errnoText("writing a command"));
      }
      if (Clock::now() >= deadline) return std::unexpected("the program stopped reading commands");
      pollfd ready{.fd = fd_.get(), .events = POLLOUT, .revents = 0};
      ::poll(&ready, 1, millisecondsUntil(deadline));
    }
  }

 private:
  explicit Commands(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;
};

// Answers the program's held calls: the syncs of the program's own process
// after kHeld; its end, and the calls of the processes it started (the web
// engine's), at once.
class CallHolder {
 public:
  CallHolder(Fd listener, pid_t program) : listener_(std::move(listener)), program_(program) {
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC) == 0) {
      wakeRead_ = Fd(wake[0]);
      wakeWrite_ = Fd(wake[1]);
    }
    thread_ = std::thread([this] { run(); });
  }
  CallHolder(const CallHolder&) = delete;
  CallHolder& operator=(const CallHolder&) = delete;
  ~CallHolder() {
    const char byte = 0;
    (void)!::write(wakeWrite_.get(), &byte, 1);
    thread_.join();
  }
  int held() const { return held_.load(); }
  int heldOnMain() const { return heldOnMain_.load(); }

 private:
  bool ofProgram(pid_t thread) const {
    struct stat info {};
    const std::string task =
        "/proc/" + std::to_string(program_) + "/task/" + std::to_string(thread);
    return ::stat(task.c_str(), &info) == 0;
  }

  void letGo(std::uint64_t id) const {
    seccomp_notif_resp answer{};
    answer.id = id;
    answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    ::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_SEND, &answer);
  }

  void run() {
    std::deque<std::pair<Clock::time_point, std::uint64_t>> waiting;  // in order of their time
    for (;;) {
      const int timeout = waiting.empty() ? -1 : millisecondsUntil(waiting.front().first);
      pollfd ready[2] = {{.fd = listener_.get(), .events = POLLIN, .revents = 0},
                         {.fd = wakeRead_.get(), .events = POLLIN, .revents = 0}};
      if (::poll(ready, 2, timeout) < 0 && errno != EINTR) break;
      if (ready[1].revents != 0) break;
      if ((ready[0].revents & POLLIN) != 0) {
        seccomp_notif call{};
        if (::ioctl(listener_.get(), SECCOMP_IOCTL_NOTIF_RECV, &call) == 0) {
          // The end goes on at once: only the syncs are held.
          if (call.data.nr != SYS_exit_group && ofProgram(static_cast<pid_t>(call.pid))) {
            waiting.emplace_back(Clock::now() + kHeld, call.id);
            ++held_;
            if (static_cast<pid_t>(call.pid) == program_) ++heldOnMain_;
          } else {
            letGo(call.id);
          }
        }
      } else if ((ready[0].revents & (POLLHUP | POLLERR)) != 0 && waiting.empty()) {
        // Nobody left under the filter.
        break;
      }
      while (!waiting.empty() && waiting.front().first <= Clock::now()) {
        letGo(waiting.front().second);
        waiting.pop_front();
      }
    }
    for (const auto& [at, id] : waiting) letGo(id);
  }

  Fd listener_;
  pid_t program_;
  Fd wakeRead_;
  Fd wakeWrite_;
  std::atomic<int> held_{0};
  std::atomic<int> heldOnMain_{0};
  std::thread thread_;
};

std::expected<Fd, std::string> receiveDescriptor(int socket, Clock::time_point deadline) {
  const int fd = vaelt::testing_support::receiveDescriptor(socket, millisecondsUntil(deadline));
  if (fd < 0) return std::unexpected("the launcher handed over no listener");
  return Fd(fd);
}

struct Sample {
  Clock::time_point sent;
  double ms;
  bool answered;
};

// Round trips through the window, one at a time, from its own thread.
class Probe {
 public:
  Probe(const Commands& commands, Events& events, bool eval)
      : commands_(commands), events_(events), eval_(eval), thread_([this] { run(); }) {}
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() { finish(); }

  // Stops the probe. One still waiting counts with the time it has waited
  // when `keepWaiting`; else it was sent after the end and is dropped.
  std::vector<Sample> finish(bool keepWaiting = false) {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (!keepWaiting && !samples_.empty() && !samples_.back().answered) samples_.pop_back();
    return samples_;
  }

  // Whether the last probe sent has been answered.
  bool answering() const { return !waiting_.load(); }

 private:
  void run() {
    for (long id = 1; !stop_.load(); ++id) {
      const Json command = eval_ ? Json{{"command", "eval"}, {"id", id}, {"script", "1"}}
                                 : Json{{"command", "window-state"}};
      const auto sent = Clock::now();
      waiting_ = true;
      bool delivered = false;
      while (!delivered && !stop_.load()) {
        delivered = commands_.send(command, Clock::now() + 100ms).has_value();
      }
      const auto answer =
          delivered ? events_.waitForAnswer(id, Clock::time_point::max(), stop_) : std::nullopt;
      const auto until = answer.value_or(Clock::now());
      samples_.push_back({sent, std::chrono::duration<double, std::milli>(until - sent).count(),
                          answer.has_value()});
      waiting_ = false;
      if (!answer) return;
      std::this_thread::sleep_until(sent + kProbeInterval);
    }
  }

  const Commands& commands_;
  Events& events_;
  const bool eval_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiting_{false};
  std::vector<Sample> samples_;
  std::thread thread_;
};

struct Figures {
  std::size_t count = 0;
  double longest = 0;
  double p99 = 0;
  bool unanswered = false;
};

Figures figuresOf(const std::vector<Sample>& samples, Clock::time_point from,
                  Clock::time_point to) {
  std::vector<double> ms;
  Figures figures;
  for (const Sample& sample : samples) {
    if (sample.sent < from || sample.sent >= to) continue;
    ms.push_back(sample.ms);
    figures.unanswered = figures.unanswered || !sample.answered;
  }
  figures.count = ms.size();
  if (ms.empty()) return figures;
  std::ranges::sort(ms);
  figures.longest = ms.back();
  // Nearest rank.
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(ms.size())));
  figures.p99 = ms[std::max<std::size_t>(rank, 1) - 1];
  return figures;
}

struct Outcome {
  Figures idle;
  Figures load;
  std::string note;  // what went otherwise than planned
};

// One case: the program as it is to run, and what loads it.
struct Case {
  char key;
  std::string name;
  bool holdFsync = false;
  bool terminalNobodyReads = false;
  // The load, until `deadline`; gives what kept it from its end.
  std::function<std::expected<void, std::string>(Harness&, const Commands&, Events&,
                                                 Clock::time_point deadline)>
      load;
};

// 200 navigations, each waited for. Across tenants every one enters
// another tenant, so every one is a record: (a). On the service's own host
// none is (the first forgets a tenant an earlier case left, which needs no
// fsync): what the navigations cost without the records, (n).
std::expected<void, std::string> navigate(Harness& harness, const Commands& commands,
                                          Events& events, Clock::time_point deadline,
                                          bool acrossTenants) {
  static constexpr std::string_view kTenants[] = {"acme", "globex", "initech", "umbrella", "hooli"};
  for (int i = 0; i < 200; ++i) {
    const auto which = static_cast<std::size_t>(i) % std::size(kTenants);
    const std::string url =
        acrossTenants
            ? harness.standIn().url(StandIn::tenantHost(kTenants[which]), "/dashboard")
            : harness.standIn().url(StandIn::kBaseHost, "/page/" + std::string(kTenants[which]));
    const std::size_t mark = events.mark();
    if (auto sent = commands.send({{"command", "navigate"}, {"url", url}}, deadline); !sent) {
      return sent;
    }
    if (!events.waitForEvent("load-finished", deadline, mark, url)) {
      return std::unexpected(std::to_string(i) + " of 200 navigations ended in time");
    }
  }
  return {};
}

std::expected<void, std::string> navigateWithinTenant(Harness& harness, const Commands& commands,
                                                      Events& events, Clock::time_point deadline) {
  return navigate(harness, commands, events, deadline, false);
}

std::expected<void, std::string> recordTenants(Harness& harness, const Commands& commands,
                                               Events& events, Clock::time_point deadline) {
  return navigate(harness, commands, events, deadline, true);
}

// (b): addresses of an unusual scheme, which the window hands over.
std::expected<void, std::string> handOff(Harness& harness, const Commands& commands, Events&,
                                         Clock::time_point deadline) {
  const std::size_t before = harness.handler().records().size();
  const auto start = Clock::now();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_until(start + i * 300ms);
    const std::string address = "mailto:bench-" + std::to_string(i) + "@example.com";
    if (auto sent = commands.send({{"command", "navigate"}, {"url", address}}, deadline); !sent) {
      return sent;
    }
  }
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  if (!harness.handler().waitForRecords(before + 20, std::max(left, 0ms))) {
    return std::unexpected(std::to_string(harness.handler().records().size() - before) +
                           " of 20 addresses reached the default handler in time");
  }
  return {};
}

// (c): about 1 KiB each, so that 200 are more than a terminal holds.
std::expected<void, std::string> writeFailureLines(Harness&, const Commands& commands, Events&,
                                                   Clock::time_point deadline) {
  const std::string padding(960, 'x');
  const auto start = Clock::now();
  for (int i = 0; i < 200; ++i) {
    std::this_thread::sleep_until(start + i * 10ms);
    const std::string number = std::to_string(i);
    Json command;
    switch (i % 3) {
      case 0:
        // Refused with a failure line on the main thread: local files never
        // open from the window.
        command = {{"command", "navigate"}, {"url", "file:///bench/" + number + "/" + padding}};
        break;
      case 1:
        command = {{"command", "failure-line"},
                   {"thread", "worker"},
                   {"text", "bench line " + number + " " + padding}};
        break;
      default:
        command = {{"command", "failure-line"},
                   {"thread", "client"},
                   {"text", "bench line " + number + " " + padding}};
        break;
    }
    if (auto sent = commands.send(command, deadline); !sent) {
      return std::unexpected(number + " of 200 lines asked for: " + sent.error());
    }
  }
  return {};
}

std::expected<Outcome, std::string> measure(Harness& harness, const std::filesystem::path& program,
                                            const Case& which, bool eval, int number) {
  const auto folder = harness.folders().scratch() / ("case-" + std::to_string(number));
  std::filesystem::create_directories(folder);
  auto events = Events::open(folder / "events.fifo");
  if (!events) return std::unexpected(events.error());
  const auto commandsPath = folder / "commands.fifo";
  if (::mkfifo(commandsPath.c_str(), 0600) != 0) return std::unexpected(errnoText("mkfifo"));
  const Environment extra = {{"VAELT_TEST_EVENTS", (folder / "events.fifo").string()},
                             {"VAELT_TEST_COMMANDS", commandsPath.string()}};

  std::vector<std::pair<int, int>> passFds;
  Fd terminal;
  Fd terminalSide;
  if (which.terminalNobodyReads) {
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      return std::unexpected(errnoText("openpty"));
    }
    terminal = Fd(master);
    terminalSide = Fd(slave);
    passFds.emplace_back(slave, 2);
  }
  Fd supervisor;
  Fd launcherSide;
  std::filesystem::path started = program;
  std::vector<std::string> args;
  if (which.holdFsync) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
      return std::unexpected(errnoText("socketpair"));
    }
    supervisor = Fd(pair[0]);
    launcherSide = Fd(pair[1]);
    passFds.emplace_back(pair[1], 3);
    started = VAELT_HOLD_CALLS;
    args.push_back(program.string());
  }

  const auto startDeadline = Clock::now() + kStartLimit;
  auto launched = harness.launch(started, extra, args, passFds);
  if (!launched) return std::unexpected(launched.error());
  Program& running = **launched;
  terminalSide.reset();
  launcherSide.reset();
  std::unique_ptr<CallHolder> holder;
  if (which.holdFsync) {
    auto listener = receiveDescriptor(supervisor.get(), startDeadline);
    if (!listener) return std::unexpected(listener.error());
    holder = std::make_unique<CallHolder>(std::move(*listener), running.process.pid());
  }
  auto commands = Commands::open(commandsPath, startDeadline);
  if (!commands) return std::unexpected(commands.error());
  // The first page: the entry page, or the tenant an earlier case left
  // remembered.
  if (!(*events)->waitForEvent("load-finished", startDeadline)) {
    return std::unexpected("the first page did not load in time; standard error:\n" +
                           running.process.stderrText());
  }
  std::this_thread::sleep_for(kSettle);

  Outcome outcome;
  std::optional<Probe> probe;
  probe.emplace(*commands, **events, eval);
  const auto idleFrom = Clock::now();
  std::this_thread::sleep_for(kBaseline);
  const auto loadFrom = Clock::now();
  const auto deadline = loadFrom + kCaseLimit;
  if (auto loaded = which.load(harness, *commands, **events, deadline); !loaded) {
    outcome.note = loaded.error();
  }
  std::this_thread::sleep_until(std::min(deadline, Clock::now() + kTail));
  // A window that is still to answer is waited for, as long as the case may
  // last.
  while (!probe->answering() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  const bool stuck = !probe->answering();
  if (stuck) {
    outcome.note += std::string(outcome.note.empty() ? "" : "; ") +
                    "the window had not answered when the case's " +
                    std::to_string(kCaseLimit.count()) + " s were up";
  }
  const auto loadTo = Clock::now();
  const std::vector<Sample> samples = probe->finish(stuck);
  if (auto refused = (*events)->waitFor(
          [](const Json& event) { return event.value("event", "") == "error"; }, Clock::now())) {
    outcome.note += std::string(outcome.note.empty() ? "" : "; ") +
                    "the program refused a command: " + refused->value("message", "");
  }
  outcome.idle = figuresOf(samples, idleFrom, loadFrom);
  outcome.load = figuresOf(samples, loadFrom, loadTo);
  if (holder) {
    outcome.note += std::string(outcome.note.empty() ? "" : "; ") + std::to_string(holder->held()) +
                    " calls held since the start, " + std::to_string(holder->heldOnMain()) +
                    " of them on the main thread";
  }

  // The window closed, else the program stopped with its whole group.
  (void)commands->send({{"command", "close"}}, Clock::now() + 1s);
  if (!running.process.waitFor(5s)) running.process.stop(1s);
  return outcome;
}

// Gives whether the window had not answered at the case's end.
bool printRow(const std::string& name, const std::expected<Outcome, std::string>& outcome) {
  if (!outcome) {
    std::printf("%-44s  could not be measured: %s\n", name.c_str(), outcome.error().c_str());
    return false;
  }
  const Outcome& o = *outcome;
  const double over = o.load.longest - o.idle.longest;
  std::printf("%-44s %9.1f %9.1f %9.1f%s %9.1f %9.1f  %-4s %6zu\n", name.c_str(), o.idle.longest,
              o.idle.p99, o.load.longest, o.load.unanswered ? "+" : " ", o.load.p99, over,
              over <= kGoalMs && !o.load.unanswered ? "yes" : "no", o.load.count);
  if (!o.note.empty()) std::printf("    %s\n", o.note.c_str());
  return o.load.unanswered;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> program;
  bool eval = false;
  std::string chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--program" && i + 1 < argc) {
      program = argv[++i];
    } else if (option == "--probe" && i + 1 < argc &&
               (std::string(argv[i + 1]) == "eval" || std::string(argv[i + 1]) == "window-state")) {
      eval = std::string(argv[++i]) == "eval";
    } else if (option == "--case" && i + 1 < argc && std::string(argv[i + 1]).size() == 1 &&
               std::string("nabc").find(argv[i + 1][0]) != std::string::npos) {
      chosen += argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--program PATH] [--probe eval|window-state] [--case n|a|b|c]...\n",
                   argv[0]);
      return 64;
    }
  }
  if (!program) {
    auto built = vaelt::e2e::builtProgram("vaelt-desktop-test");
    if (!built) return std::fprintf(stderr, "%s\n", built.error().c_str()), 1;
    program = *built;
  }
  if (chosen.empty()) chosen = "nabc";
  // A program that ends with its commands FIFO open must fail the write,
  // not end the benchmark.
  ::signal(SIGPIPE, SIG_IGN);

  auto harness = Harness::create();
  if (!harness) return std::fprintf(stderr, "%s\n", harness.error().c_str()), 1;

  const Case cases[] = {
      {'n', "(n) 200 navigations, no tenant record", true, false, &navigateWithinTenant},
      {'a', "(a) 200 tenant records, fsync held 200 ms", true, false, &recordTenants},
      {'b', "(b) 20 hand-offs 0.3 s apart", false, false, &handOff},
      {'c', "(c) 200 failure lines, unread terminal", false, true, &writeFailureLines},
  };
  std::printf("%s, probe: %s every %lld ms; stalls in ms (idle, then under load)\n",
              program->c_str(), eval ? "eval" : "window-state",
              static_cast<long long>(kProbeInterval.count()));
  std::printf("%-44s %9s %9s %10s %9s %9s  %-4s %6s\n", "case", "idle max", "idle p99", "load max",
              "load p99", "max over", "<=16", "probes");
  std::fflush(stdout);
  int number = 0;
  bool unanswered = false;
  for (const Case& which : cases) {
    if (chosen.find(which.key) == std::string::npos) continue;
    unanswered =
        printRow(which.name, measure(**harness, *program, which, eval, ++number)) || unanswered;
    std::fflush(stdout);
  }
  if (unanswered)
    std::printf("+: the window had not answered its last probe when the case ended\n");
  return 0;
}
