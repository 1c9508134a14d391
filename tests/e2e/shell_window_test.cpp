// The program in a real window on the test display: the window it opens, its
// start-up failures, the command gate between pages and the program, and the
// dialog facility.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr auto kLoad = 30s;

// The update task of the test builds asks a loopback download host where no
// server listens, so every run may write its one failure line, before or
// after any other; these are the lines other than that one.
std::vector<std::string> linesBesideTheUpdateCheck(const std::string& err) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end = err.find('\n'); end != std::string::npos;
       start = end + 1, end = err.find('\n', start)) {
    std::string line = err.substr(start, end - start);
    if (!line.starts_with("アップデートの確認に失敗しました: ")) lines.push_back(std::move(line));
  }
  if (start < err.size()) lines.push_back(err.substr(start));
  return lines;
}

std::filesystem::path programPath(std::string_view name) {
  auto path = builtProgram(name);
  EXPECT_TRUE(path) << path.error();
  return path ? *path : std::filesystem::path();
}

class ShellWindowTest : public EndToEndTest {
 protected:
  // A property of a window as the window manager reads it, in xprop's words.
  std::expected<std::string, std::string> windowProperty(unsigned long window,
                                                         std::string_view property) {
    const auto scratch = harness().folders().scratch();
    auto xprop = Process::start({.program = "/usr/bin/xprop",
                                 .args = {"-id", std::to_string(window), std::string(property)},
                                 .environment = entries(harness().environment()),
                                 .stdoutPath = scratch / "xprop.out",
                                 .stderrPath = scratch / "xprop.err",
                                 .passFds = {}});
    if (!xprop) return std::unexpected(xprop.error());
    if (!xprop->waitFor(10s)) return std::unexpected("xprop did not end");
    return xprop->stdoutText() + xprop->stderrText();
  }

  // The two numbers that `pattern`'s groups catch in a property's text, such
  // as the size in "Icon (32 x 32):".
  static std::expected<std::pair<int, int>, std::string> sizeIn(const std::string& text,
                                                                const char* pattern) {
    std::smatch found;
    if (!std::regex_search(text, found, std::regex(pattern))) {
      return std::unexpected("no " + std::string(pattern) + " in: " + text);
    }
    return std::pair{std::stoi(found[1]), std::stoi(found[2])};
  }

  std::unique_ptr<Program> start(std::string_view name = "vaelt-desktop-test") {
    auto started = harness().launch(programPath(name));
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // The program without a standard error, as a desktop usually starts it:
  // /bin/sh closes descriptor 2 and then becomes the program.
  std::unique_ptr<Program> startWithoutStandardError(std::string_view name) {
    auto started =
        harness().launch("/bin/sh", {}, {"-c", "exec \"$0\" 2>&-", programPath(name).string()});
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  // The program once its window has loaded the dashboard.
  std::unique_ptr<Program> startOnDashboard(std::string_view name = "vaelt-desktop-test") {
    auto program = start(name);
    if (!program) return nullptr;
    auto loaded = program->channel.waitForEvent("load-finished", kLoad, 0, dashboard());
    EXPECT_TRUE(loaded) << loaded.error();
    return loaded ? std::move(program) : nullptr;
  }

  // After a restart was asked of `program`: it ends with status 0, and
  // another process, running the file now at `executable` with `args`, opens
  // the dashboard on the same channel and ends with status 0 when closed.
  void expectStartedAgain(Program& program, const std::filesystem::path& executable,
                          const std::vector<std::string>& args) {
    EXPECT_EQ(program.process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
    auto again = adoptRestarted(program, kLoad);
    ASSERT_TRUE(again) << again.error();
    const std::string proc = "/proc/" + std::to_string(again->pid());
    std::string cmdline = executable.string() + std::string(1, '\0');
    for (const auto& arg : args) cmdline += arg + std::string(1, '\0');
    EXPECT_EQ(readFile(proc + "/cmdline"), cmdline);
    struct stat atPath {};
    struct stat running {};
    ASSERT_EQ(::stat(executable.c_str(), &atPath), 0);
    ASSERT_EQ(::stat((proc + "/exe").c_str(), &running), 0);
    EXPECT_TRUE(running.st_dev == atPath.st_dev && running.st_ino == atPath.st_ino)
        << "not the file at " << executable;
    auto& channel = program.channel;
    channel.watch(&*again);
    auto loaded = channel.waitForEvent("load-finished", kLoad, 0, dashboard());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE(channel.close());
    EXPECT_EQ(again->waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }

  std::string dashboard() const {
    return const_cast<ShellWindowTest*>(this)->harness().standIn().url(StandIn::kBaseHost,
                                                                       "/dashboard");
  }

  // Evaluates until the value differs from `from`, for effects that land a
  // moment after the action that causes them.
  Json evalUntilChanged(Channel& channel, std::string_view script, const Json& from) {
    Json value = from;
    for (auto deadline = std::chrono::steady_clock::now() + 10s;
         value == from && std::chrono::steady_clock::now() < deadline;) {
      std::this_thread::sleep_for(100ms);
      value = channel.eval(script).value_or(from);
    }
    return value;
  }
};

TEST_F(ShellWindowTest, OpensTheDashboardTitledAtItsSizeWithTheIconAndEndsWithZeroWhenClosed) {
  auto program = start();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("ready", kLoad));
  auto loaded = channel.waitForEvent("load-finished", kLoad, 0, dashboard());
  ASSERT_TRUE(loaded) << loaded.error();

  auto state = channel.windowState();
  ASSERT_TRUE(state) << state.error();
  EXPECT_EQ(state->title, "Vaelt");
  EXPECT_EQ(state->width, 1440);
  EXPECT_EQ(state->height, 900);
  auto heading =
      channel.eval("document.querySelector('h1') && document.querySelector('h1').textContent");
  ASSERT_TRUE(heading) << heading.error();
  EXPECT_EQ(*heading, "Vaelt dashboard");

  auto window = harness().screen().windowOf(program->process.pid());
  ASSERT_TRUE(window) << window.error();
  // The icon the window manager sees (_NET_WM_ICON: width, height, then the
  // pixels), and the smallest size it lets the user resize the window to.
  auto icon = windowProperty(window->id, "_NET_WM_ICON");
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(sizeIn(*icon, R"(Icon \((\d+) x (\d+)\))"), (std::pair{32, 32}));
  auto hints = windowProperty(window->id, "WM_NORMAL_HINTS");
  ASSERT_TRUE(hints) << hints.error();
  EXPECT_EQ(sizeIn(*hints, R"(minimum size: (\d+) by (\d+))"), (std::pair{800, 600}));

  ASSERT_TRUE(harness().screen().waitForPaint(window->id));
  const auto shot = harness().folders().scratch() / "dashboard.png";
  ASSERT_TRUE(harness().screen().screenshot(shot, window->id));
  if (const char* keep = std::getenv("VAELT_E2E_KEEP_SCREENSHOTS")) {
    std::filesystem::copy_file(shot, std::filesystem::path(keep) / "dashboard.png",
                               std::filesystem::copy_options::overwrite_existing);
  }

  ASSERT_TRUE(channel.close());
  EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

// The start-up phases the start-up bench reads: each once, those reached
// before the channel opened among them, in the order reached; a later load
// marks none again.
TEST_F(ShellWindowTest, ReportsEachStartUpPhaseOnceInTheOrderReached) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  const auto mark = channel.mark();
  const std::string page = harness().standIn().url(StandIn::kBaseHost, "/page/later");
  ASSERT_TRUE(channel.navigate(page));
  auto later = channel.waitForEvent("load-finished", kLoad, mark, page);
  ASSERT_TRUE(later) << later.error();

  std::vector<std::string> phases;
  double previous = 0;
  for (const Json& event : channel.events()) {
    if (event.value("event", "") != "startup") continue;
    phases.push_back(event.value("phase", ""));
    const double at = event.value("monotonic", 0.0);
    EXPECT_GE(at, previous) << event.dump();
    previous = at;
  }
  // The engine starts its web process on its own schedule; the rest follow
  // one another on the main thread.
  EXPECT_EQ(std::ranges::count(phases, "web-process-up"), 1) << testing::PrintToString(phases);
  std::erase(phases, "web-process-up");
  EXPECT_EQ(phases, (std::vector<std::string>{"main", "context-built", "toolkit-ready",
                                              "web-context-ready", "loop-ready", "window-created",
                                              "request-started", "response-committed",
                                              "load-finished"}));
}

TEST_F(ShellWindowTest, TheWebViewKeepsItsDataInTheUsersDataFolderUnderTheIdentifier) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto stored = program->channel.eval(
      "localStorage.setItem('seen', 'yes');"
      "document.cookie = 'signed-in=yes; max-age=86400; path=/'; 'stored'");
  ASSERT_TRUE(stored) << stored.error();
  ASSERT_TRUE(program->channel.close());
  ASSERT_TRUE(program->process.waitFor(20s));
  const auto folder = harness().folders().dataHome() / "jp.co.minterra.vaelt.desktop";
  EXPECT_TRUE(std::filesystem::is_directory(folder / "localstorage")) << folder;

  // The next start is still signed in.
  auto again = startOnDashboard();
  ASSERT_TRUE(again);
  auto cookie = again->channel.eval("document.cookie");
  ASSERT_TRUE(cookie) << cookie.error();
  EXPECT_EQ(*cookie, "signed-in=yes");
}

TEST_F(ShellWindowTest, ASecondWindowOpensNothing) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  auto window = harness().screen().windowOf(program->process.pid());
  ASSERT_TRUE(window) << window.error();
  auto before = harness().screen().windowsNamed(".*");
  ASSERT_TRUE(before) << before.error();

  // A target=_blank link and a script's window.open, each clicked as a user.
  for (const char* selector : {"#blank-link", "#open-button"}) {
    SCOPED_TRACE(selector);
    const auto mark = channel.mark();
    auto clicked = harness().screen().clickElement(channel, program->process.pid(), selector);
    ASSERT_TRUE(clicked) << clicked.error();
    auto asked = channel.waitForEvent("new-window", kLoad, mark);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->value["response"], "deny");
  }
  // A window opened late would be on the screen by the time a request asked
  // after these has been refused and handed over.
  auto last = handOffLast(harness(), *program,
                          harness().standIn().url(StandIn::kForeignHost, "/landing?via=last"));
  ASSERT_TRUE(last) << last.error();
  auto after = harness().screen().windowsNamed(".*");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->size(), before->size());
  auto href = channel.eval("location.href");
  ASSERT_TRUE(href);
  EXPECT_EQ(*href, dashboard());
}

struct StartUpFailure {
  const char* program;
  // The message of the failure: the whole last line, or its start when the
  // rest is another component's wording.
  const char* message;
  bool wholeLine;
};

class StartUpFailureTest : public ShellWindowTest,
                           public ::testing::WithParamInterface<StartUpFailure> {};

TEST_P(StartUpFailureTest, EndsWithItsMessageAndStatus101BeforeAnyWindow) {
  const StartUpFailure& failure = GetParam();
  auto program = start(failure.program);
  ASSERT_TRUE(program);
  const auto status = program->process.waitFor(kLoad);
  ASSERT_TRUE(status) << "still running";
  EXPECT_EQ(*status, (ExitStatus{.exited = true, .code = 101}));
  const std::string err = program->process.stderrText();
  ASSERT_THAT(err, EndsWith("\n"));
  const std::vector<std::string> lines = linesBesideTheUpdateCheck(err);
  ASSERT_FALSE(lines.empty()) << err;
  const std::string& lastLine = lines.back();
  if (failure.wholeLine) {
    EXPECT_EQ(lastLine, failure.message) << err;
  } else {
    EXPECT_THAT(lastLine, StartsWith(failure.message)) << err;
  }
  // The report before the message names the thread and the source place.
  EXPECT_THAT(err, HasSubstr("thread '")) << err;
  for (const auto& event : program->channel.events()) {
    EXPECT_NE(event.value("event", ""), "load-finished") << event.dump();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Builds, StartUpFailureTest,
    ::testing::Values(
        StartUpFailure{"vaelt-desktop-test-no-window",
                       "shell.conf.json に windows[0] が定義されていません", true},
        StartUpFailure{"vaelt-desktop-test-app-url",
                       "windows[0].url には外部 URL を指定してください(現在: App(\"index.html\"))",
                       true},
        StartUpFailure{"vaelt-desktop-test-no-host", "入口 URL にホストが含まれていません", true},
        StartUpFailure{"vaelt-desktop-test-bad-updater",
                       "Failed to setup app: error encountered during setup hook: failed to "
                       "initialize facility `updater`: ",
                       false},
        StartUpFailure{"vaelt-desktop-test-create-main",
                       "Failed to setup app: error encountered during setup hook: a window or web "
                       "view labelled `main` already exists",
                       true},
        StartUpFailure{"vaelt-desktop-test-bad-context",
                       "the generated application context failed during its creation", true}),
    [](const ::testing::TestParamInfo<StartUpFailure>& param) {
      std::string name =
          std::string(param.param.program).substr(std::string("vaelt-desktop-test-").size());
      std::erase(name, '-');
      return name;
    });

TEST_F(ShellWindowTest, AContextFailureIsReportedByItsThreadThenByTheFixedLine) {
  auto program = start("vaelt-desktop-test-bad-context");
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->process.waitFor(kLoad));
  const std::string err = program->process.stderrText();
  EXPECT_THAT(err, StartsWith("thread 'generate application context' failed at src/")) << err;
  EXPECT_THAT(err, EndsWith("\nthe generated application context failed during its creation\n"));
}

TEST_F(ShellWindowTest, WithoutADisplayItEndsWithTheShellErrorAndStatus101) {
  Environment environment = harness().environment();
  environment.erase("DISPLAY");
  environment.erase("XAUTHORITY");
  environment.erase("WAYLAND_DISPLAY");
  const auto scratch = harness().folders().scratch();
  auto process = Process::start({.program = programPath("vaelt-desktop-test"),
                                 .args = {},
                                 .environment = entries(environment),
                                 .stdoutPath = scratch / "nodisplay.out",
                                 .stderrPath = scratch / "nodisplay.err",
                                 .passFds = {}});
  ASSERT_TRUE(process) << process.error();
  EXPECT_EQ(process->waitFor(kLoad), (ExitStatus{.exited = true, .code = 101}));
  EXPECT_THAT(
      process->stderrText(),
      EndsWith("\nVaelt Desktop の起動に失敗しました: ToolkitInit(\"cannot open display: \")\n"));
}

TEST_F(ShellWindowTest, WithoutStandardErrorFailureLinesAreDroppedAndNothingElseChanges) {
  auto failing = startWithoutStandardError("vaelt-desktop-test-no-window");
  ASSERT_TRUE(failing);
  EXPECT_EQ(failing->process.waitFor(kLoad), (ExitStatus{.exited = true, .code = 101}));

  // Each refused address writes a failure line; the window must go on as if
  // it had been dropped, whatever the program opened since it started.
  auto program = startWithoutStandardError("vaelt-desktop-test");
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto mark = channel.mark();
    ASSERT_TRUE(channel.navigate("gopher://vaelt.localhost/1/menu"));
    auto refused = channel.waitForEvent("navigation", kLoad, mark);
    ASSERT_TRUE(refused) << refused.error();
    EXPECT_EQ(refused->value["allowed"], false);
  }
  auto href = channel.eval("location.href");
  ASSERT_TRUE(href) << href.error();
  EXPECT_EQ(*href, dashboard());
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

// The refusal a page gets for a command, or its answer.
std::string invoke(Channel& channel, std::string_view command, std::string_view label = "main") {
  const std::string script = "__VAELT__.invoke('" + std::string(command) +
                             "').then((v) => 'answer ' + JSON.stringify(v), (e) => 'refused ' + e)";
  // Marked before the request: its answer may come before the next look.
  const std::size_t since = channel.mark();
  const std::size_t id = 9000 + since;
  auto sent =
      channel.send({{"command", "eval"}, {"id", id}, {"label", label}, {"script", script}});
  if (!sent) return sent.error();
  auto result = channel.waitFor(
      [id](const Json& event) {
        return event.value("event", "") == "script-result" && event.value("id", Json()) == id;
      },
      20s, since);
  if (!result) return result.error();
  return result->value.value("value", result->value.value("error", std::string("?")));
}

TEST_F(ShellWindowTest, TheGateRefusesRemotePagesAndAnswersTheProgramsOwnPages) {
  auto program = startOnDashboard("vaelt-desktop-test-asset-window");
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, "vaelt://localhost/index.html"));

  // The service's page is remote: every command is refused with the gate's text.
  for (const char* command :
       {"plugin:app|version", "plugin:window|title", "plugin:dialog|confirm"}) {
    EXPECT_EQ(invoke(channel, command),
              "refused Command " + std::string(command) + " not allowed by ACL");
  }
  // The dialog facility's confirm makes such a request.
  auto confirmed = channel.eval(R"js(new Promise((resolve) => {
      addEventListener('vaelt:reply', (e) => resolve('refused ' + JSON.parse(e.detail).error),
                       { once: true });
      confirm('sure?');
    }))js");
  ASSERT_TRUE(confirmed) << confirmed.error();
  EXPECT_EQ(*confirmed, "refused Command plugin:dialog|confirm not allowed by ACL");

  // The program's own page is local.
  EXPECT_EQ(invoke(channel, "plugin:app|version", "assets"), "answer \"0.2.3\"");
  EXPECT_EQ(invoke(channel, "plugin:app|name", "assets"), "answer \"Vaelt\"");
  EXPECT_EQ(invoke(channel, "plugin:app|identifier", "assets"),
            "answer \"jp.co.minterra.vaelt.desktop\"");
  EXPECT_EQ(invoke(channel, "plugin:window|title", "assets"),
            "refused Command plugin:window|title is not available in this program");
  EXPECT_EQ(invoke(channel, "plugin:dialog|message", "assets"),
            "refused Command plugin:dialog|message not allowed by ACL");
}

TEST_F(ShellWindowTest, ARemotePageCannotLoadTheProgramsScheme) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  auto fetched = channel.eval(
      "fetch('vaelt://localhost/index.html').then((r) => r.text(), (e) => 'failed ' + e.name)");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(*fetched, "failed TypeError");
  auto script = channel.eval(R"(new Promise((resolve) => {
      const s = document.createElement('script');
      s.src = 'vaelt://localhost/index.html';
      s.onload = () => resolve('loaded');
      s.onerror = () => resolve('blocked');
      document.head.appendChild(s);
    }))");
  ASSERT_TRUE(script) << script.error();
  EXPECT_EQ(*script, "blocked");
}

TEST_F(ShellWindowTest, TheDialogAnswersYesOnlyForTheAcceptButtonAndTheWindowStaysUsable) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;

  struct Case {
    const char* press;  // the label of the button to click
    Json answer;
  };
  int id = 1;
  for (const Case& step : {Case{"Install", true}, Case{"Later", false}}) {
    SCOPED_TRACE(step.press);
    const auto mark = channel.mark();
    ASSERT_TRUE(channel.send({{"command", "dialog"},
                              {"id", id},
                              {"title", "Update"},
                              {"message", "Vaelt 9.9.9 is available."},
                              {"accept", "Install"},
                              {"cancel", "Later"}}));
    auto shown = channel.waitForEvent("dialog-shown", kLoad, mark);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->value["title"], "Update");

    // While it waits for the user, the window goes on working.
    auto sum = channel.eval("6 * 7");
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, 42);

    const Json* button = nullptr;
    for (const auto& candidate : shown->value["buttons"]) {
      if (candidate["label"] == step.press) button = &candidate;
    }
    ASSERT_NE(button, nullptr) << shown->value.dump();
    ASSERT_TRUE(harness().screen().click((*button)["x"].get<int>(), (*button)["y"].get<int>()));
    auto answered = channel.waitForEvent("dialog-answer", kLoad, mark);
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_EQ(answered->value["id"], id);
    EXPECT_EQ(answered->value.value("answer", Json()), step.answer) << answered->value.dump();
    ++id;
  }
}

TEST_F(ShellWindowTest, AnAddressNoHandlerTakesGivesOneLineWithTheOpenersTextAndStays) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  const auto mark = channel.mark();
  ASSERT_TRUE(channel.navigate("gopher://vaelt.localhost/1/menu"));
  auto refused = channel.waitForEvent("navigation", kLoad, mark);
  ASSERT_TRUE(refused) << refused.error();
  EXPECT_EQ(refused->value["allowed"], false);
  std::string err;
  std::vector<std::string> lines;
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       lines.empty() && std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(100ms)) {
    err = program->process.stderrText();
    lines = linesBesideTheUpdateCheck(err);
  }
  ASSERT_EQ(lines.size(), 1u) << err;
  EXPECT_THAT(lines[0],
              StartsWith("外部ブラウザで開けませんでした(gopher://vaelt.localhost/1/menu): "));
  EXPECT_THAT(err, EndsWith("\n"));
  auto href = channel.eval("location.href");
  ASSERT_TRUE(href);
  EXPECT_EQ(*href, dashboard());
}

TEST_F(ShellWindowTest, ARestartFromAWorkerEndsThisProcessWithZeroAndStartsTheProgramAgain) {
  ASSERT_TRUE(adoptOrphans());
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->channel.send({{"command", "restart"}}));
  // A new process, with the same arguments (none), on the same channel.
  expectStartedAgain(*program, programPath("vaelt-desktop-test"), {});
}

// An installer replaces the program's file while it runs: the restart
// starts the new file at the program's path, with the same arguments.
TEST_F(ShellWindowTest, ARestartAfterTheProgramsFileWasReplacedStartsTheNewFile) {
  ASSERT_TRUE(adoptOrphans());
  const std::filesystem::path installed = harness().folders().root() / "installed";
  const std::filesystem::path program = installed / "vaelt-desktop-test";
  std::filesystem::create_directory(installed);
  std::filesystem::copy_file(programPath("vaelt-desktop-test"), program);
  const std::vector<std::string> args = {"first", "two words"};
  auto started = harness().launch(program, {}, args);
  ASSERT_TRUE(started) << started.error();
  auto& first = **started;
  ASSERT_TRUE(first.channel.waitForEvent("load-finished", kLoad, 0, dashboard()));

  // As an installer does: the new file next to the old one, then renamed
  // over it, so the running program's own file is gone.
  const std::filesystem::path replacement = installed / "vaelt-desktop-test.new";
  std::filesystem::copy_file(programPath("vaelt-desktop-test"), replacement);
  std::filesystem::rename(replacement, program);

  ASSERT_TRUE(first.channel.send({{"command", "restart"}}));
  expectStartedAgain(first, program, args);
}

TEST_F(ShellWindowTest, ACloseThatComesBeforeTheWindowClosesItOnceItIsThere) {
  auto program = start();
  ASSERT_TRUE(program);
  // Waiting in the FIFO when the program opens it, so that its first read
  // comes before it has built its window.
  ASSERT_TRUE(program->channel.sendAhead({{"command", "close"}}));
  EXPECT_EQ(program->process.waitFor(kLoad), (ExitStatus{.exited = true, .code = 0}));
  bool ready = false;
  for (const auto& event : program->channel.events()) {
    EXPECT_NE(event.value("event", ""), "error") << event.dump();
    ready = ready || event.value("event", "") == "ready";
  }
  EXPECT_TRUE(ready) << "closed before its window was built";
}

TEST_F(ShellWindowTest, ThePreExitCleanUpClosesTheWindowsWithoutEndingTheProcess) {
  auto program = startOnDashboard();
  ASSERT_TRUE(program);
  auto& channel = program->channel;
  ASSERT_TRUE(harness().screen().windowOf(program->process.pid()));
  const auto mark = channel.mark();
  ASSERT_TRUE(channel.send({{"command", "clean-up"}}));
  ASSERT_TRUE(channel.waitForEvent("cleaned-up", kLoad, mark));
  EXPECT_FALSE(harness().screen().windowOf(program->process.pid(), 2s));
  // Ending the process is left to whoever asked for the clean-up.
  EXPECT_FALSE(program->process.poll());
}

}  // namespace
}  // namespace vaelt::e2e
