#include "e2e/support/harness.hpp"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "e2e/support/built_programs.hpp"

namespace vaelt::e2e {

std::expected<void, std::string> enterPrivateNetwork() {
  // A new network namespace holds only a loopback interface, and that interface starts down.
  // Without raising it, nothing in the test could connect to 127.0.0.1.
  if (unshare(CLONE_NEWNET) != 0) {
    return std::unexpected(std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno));
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(std::string("socket: ") + std::strerror(errno));
  ifreq request{};
  // ifr_name is a fixed IFNAMSIZ array; copying at most IFNAMSIZ-1 bytes leaves the
  // value-initialised final byte as the terminator.
  std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
  // The flags are read first and then written back with IFF_UP and IFF_RUNNING added, so the
  // interface's other flags are kept.
  bool up = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
  if (up) {
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING);
    up = ioctl(fd, SIOCSIFFLAGS, &request) == 0;
  }
  // errno is saved before close, which may overwrite it; the saved code only matters when one of
  // the ioctl calls failed.
  int code = errno;
  close(fd);
  if (!up) return std::unexpected(std::string("bringing up lo: ") + std::strerror(code));
  return {};
}

// On any failing step the partly built harness is dropped with its unique_ptr, so the members
// already started are destroyed before the error is returned.
std::expected<std::unique_ptr<Harness>, std::string> Harness::create(HarnessOptions options) {
  std::unique_ptr<Harness> harness(new Harness());
  auto folders = UserFolders::create();
  if (!folders) return std::unexpected(folders.error());
  harness->folders_.emplace(std::move(*folders));
  // Before any thread or child of the harness exists, so that all of them
  // share the namespace.
  harness->privateNetwork_ = options.privateNetwork && enterPrivateNetwork().has_value();

  // A refused unshare is not an error here: the harness carries on with the shared loopback, and
  // only privateNetwork_ records which case was taken.
  auto scratch = harness->folders_->scratch();
  auto display = Display::start(scratch);
  if (!display) return std::unexpected(display.error());
  harness->display_.emplace(std::move(*display));

  // The bus gets the user folders and PATH, but not the display. When PATH is unset it falls back
  // to /usr/bin:/bin.
  Environment busEnvironment = harness->folders_->variables();
  busEnvironment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  auto bus = SessionBus::start(harness->folders_->runtimeDir(), busEnvironment);
  if (!bus) return std::unexpected(bus.error());
  harness->bus_.emplace(std::move(*bus));

  // Sharing the machine's loopback, a fixed port may be held by another
  // test's stand-in for as long as that test runs.
  auto busyWait = harness->privateNetwork_ ? std::chrono::milliseconds(0)
                                           : std::chrono::milliseconds(std::chrono::minutes(5));
  // The wait handed to StandIn::start is zero with a private loopback and five minutes on the
  // shared one.
  auto standIn = StandIn::start(options.port, busyWait);
  if (!standIn) return std::unexpected(standIn.error());
  harness->standIn_ = std::move(*standIn);

  // Installing writes into the user folders' config and data homes, so it must come after
  // UserFolders::create.
  auto handler =
      RecordingHandler::install(*harness->folders_, scratch / "handled.txt", options.extraSchemes);
  if (!handler) return std::unexpected(handler.error());
  harness->handler_.emplace(std::move(*handler));

  // The screen comes last because environment() dereferences folders_, display_ and bus_, which
  // must all be filled by now.
  harness->screen_.emplace(harness->environment(), scratch);
  return harness;
}

Harness::~Harness() = default;

Environment Harness::environment() const {
  Environment environment = folders_->variables();
  environment.merge(display_->variables());
  const char* path = std::getenv("PATH");
  // PATH and LANG are assigned after the merge, so they override any value the folders or display
  // supplied.
  environment["PATH"] = path ? path : "/usr/bin:/bin";
  environment["LANG"] = "C.UTF-8";
  // What the bus starts on demand (the accessibility bus, say) stays in its
  // process group and ends with it.
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus_->address();
  return environment;
}

std::expected<std::unique_ptr<Program>, std::string> Harness::launch(
    const std::filesystem::path& program, const Environment& extra, std::vector<std::string> args,
    std::vector<std::pair<int, int>> passFds) {
  // The counter is pre-incremented, so the first launch gets launch-1 and no two launches of one
  // harness share a folder or channel.
  auto folder = folders_->scratch() / ("launch-" + std::to_string(++launches_));
  std::error_code error;
  std::filesystem::create_directory(folder, error);
  if (error) return std::unexpected("cannot make " + folder.string() + ": " + error.message());
  auto channel = Channel::create(folder);
  if (!channel) return std::unexpected(channel.error());

  Environment environment = this->environment();
  // Later assignments win: channel variables override the harness environment, and `extra`
  // overrides both.
  for (const auto& [name, value] : channel->variables()) environment[name] = value;
  for (const auto& [name, value] : extra) environment[name] = value;
  auto process = Process::start({.program = program,
                                 .args = std::move(args),
                                 .environment = entries(environment),
                                 .stdoutPath = folder / "stdout.txt",
                                 .stderrPath = folder / "stderr.txt",
                                 .passFds = std::move(passFds)});
  if (!process) return std::unexpected(process.error());
  // The path is kept only after a successful start, so programOutput lists programs that actually
  // ran.
  stderrPaths_.push_back(folder / "stderr.txt");
  // The Program lives on the heap, so the process address handed to watch stays valid while the
  // unique_ptr is moved to the caller.
  auto started = std::make_unique<Program>(Program{std::move(*process), std::move(*channel)});
  started->channel.watch(&started->process);
  return started;
}

std::string Harness::programOutput() const {
  std::string text;
  for (const auto& path : stderrPaths_) {
    // Each file gets a "--- path" header so a report with several programs shows whose output
    // follows.
    text += "--- " + path.string() + "\n" + readFile(path);
  }
  return text;
}

std::expected<std::vector<std::string>, std::string> handOffLast(Harness& harness,
                                                                 Program& program,
                                                                 const std::string& address) {
  constexpr auto kLimit = std::chrono::seconds(30);
  // The record count is taken before asking, so the wait below needs one record more than existed.
  // For example, with 2 records already, it waits for 3.
  const std::size_t before = harness.handler().records().size();
  const std::size_t mark = program.channel.mark();
  // The address is embedded as a JSON string literal, so quotes or backslashes in it cannot break
  // the evaluated script.
  auto opened = program.channel.eval("window.open(" + Json(address).dump() + ", '_blank'); true");
  if (!opened) return std::unexpected("asking for the last window: " + opened.error());
  auto asked = program.channel.waitForEvent("new-window", kLimit, mark, address);
  if (!asked) return std::unexpected(asked.error());
  // A missing "response" reads as "", which also counts as not refused.
  if (asked->value.value("response", "") != "deny") {
    return std::unexpected("the last window was not refused: " + asked->value.dump());
  }
  auto records = harness.handler().waitForRecords(before + 1, kLimit);
  if (!records) return std::unexpected(records.error());
  // A hand-off that came before it would be a record too: wait for this one.
  const auto deadline = std::chrono::steady_clock::now() + kLimit;
  // A new deadline of 30 s applies to this loop, which re-reads the records every 20 ms until the
  // address itself appears.
  while (std::find(records->begin(), records->end(), address) == records->end()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the last address was not handed over: " + address);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    *records = harness.handler().records();
  }
  return records;
}

std::expected<Process, std::string> adoptRestarted(Program& program,
                                                   std::chrono::milliseconds limit) {
  auto& channel = program.channel;
  const pid_t first = program.process.pid();
  // poll() is true once the process has ended; the restarted program can only be told apart after
  // that.
  if (!program.process.poll()) return std::unexpected("the first program still runs");
  // Both programs write to the same events file and read the same FIFO.
  channel.watch(nullptr);
  auto ready = channel.waitFor(
      [first](const Json& event) {
        // The predicate skips the first program's own "ready" by its writer pid, which is why
        // `first` is captured before the wait.
        return event.is_object() && event.value("event", "") == "ready" &&
               writerOf(event) != first;
      },
      limit);
  if (!ready) return std::unexpected("no program started again: " + ready.error());
  const pid_t second = writerOf(ready->value);
  // A non-positive writer means the event carried no usable pid, and no process could be adopted.
  if (second <= 0) return std::unexpected("a ready event without its writer: " + ready->value.dump());
  auto adopted =
      Process::adopt(second, program.process.stdoutPath(), program.process.stderrPath());
  if (!adopted) return std::unexpected(adopted.error());
  return adopted;
}

void EndToEndTest::SetUp() {
  // harnessOptions is virtual, so a fixture subclass changes the harness per test class;
  // ASSERT_TRUE ends the test before harness_ is used when creation fails.
  auto created = Harness::create(harnessOptions());
  ASSERT_TRUE(created.has_value()) << created.error();
  harness_ = std::move(*created);
}

std::unique_ptr<Program> EndToEndTest::startTestBuild() {
  // ASSERT_* only works in functions returning void, so failures here are recorded with
  // EXPECT_TRUE and signalled by returning null.
  auto path = builtProgram("vaelt-desktop-test");
  EXPECT_TRUE(path) << path.error();
  if (!path) return nullptr;
  auto started = harness().launch(*path);
  EXPECT_TRUE(started) << started.error();
  return started ? std::move(*started) : nullptr;
}

void EndToEndTest::TearDown() {
  // The output is printed before reset, while the harness and its scratch files still exist.
  if (harness_ && HasFailure()) {
    std::cerr << "standard error of the started programs:\n" << harness_->programOutput();
  }
  // An explicit reset stops the whole world here rather than at fixture destruction.
  harness_.reset();
}

}  // namespace vaelt::e2e
