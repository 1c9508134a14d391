// The harness checked on its own, without the program: each of its tools does what
// the end-to-end tests rely on.
#include "e2e/support/harness.hpp"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// One raw HTTP/1.1 exchange with the stand-in: what a client that resolves
// every .localhost name to loopback would send.
std::string roundTrip(std::uint16_t port, const std::string& request) {
  // A failed connect returns a fixed text, which matches no status line, so the calling test's
  // checks fail with that text shown.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "connect failed";
  }
  // MSG_NOSIGNAL makes a peer that has already closed give an error instead of raising SIGPIPE in
  // the test.
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Closing the write half tells the server the request is complete; the read loop then collects
  // the reply until the server closes its side.
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    reply.append(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
  return reply;
}

std::string get(std::uint16_t port, const std::string& host, const std::string& target) {
  // The Host header carries the port, as a client would send for a non-default port. Connection:
  // close makes the server end the connection, which ends roundTrip's read loop.
  return roundTrip(port, "GET " + target + " HTTP/1.1\r\nHost: " + host + ":" +
                             std::to_string(port) + "\r\nConnection: close\r\n\r\n");
}

TEST(UserFoldersTest, PointsEveryFolderIntoOneTemporaryFolderAndRemovesIt) {
  std::filesystem::path root;
  {
    auto folders = UserFolders::create();
    ASSERT_TRUE(folders) << folders.error();
    root = folders->root();
    for (const auto& [name, value] : folders->variables()) {
      EXPECT_TRUE(value.starts_with(root.string())) << name;
      EXPECT_TRUE(std::filesystem::is_directory(value)) << name;
    }
    // Exactly five variables are expected, each a directory under the root.
    EXPECT_EQ(folders->variables().size(), 5u);
    // A file is left inside, so removing the root must also take non-empty folders.
    std::ofstream(folders->configHome() / "left-behind") << "x";
  }
  EXPECT_FALSE(std::filesystem::exists(root));
}

TEST(ProcessTest, GivesExitStatusesAndOutput) {
  auto folders = UserFolders::create().value();
  struct Case {
    std::string script;
    ExitStatus status;
    std::string out;
    std::string err;
  };
  // The fifth case sees HOME unset because the child's environment is exactly the list handed to
  // run, with nothing inherited.
  const Case cases[] = {
      {"echo out; echo err >&2", {.exited = true, .code = 0}, "out\n", "err\n"},
      {"exit 101", {.exited = true, .code = 101}, "", ""},
      {"kill -9 $$", {.exited = false, .code = 0, .signal = 9}, "", ""},
      // The harness ignores SIGPIPE; its children must not.
      {"yes | head -c 1 >/dev/null; kill -PIPE $$",
       {.exited = false, .code = 0, .signal = 13},
       "",
       ""},
      {"echo \"$ONLY\"; echo \"${HOME:-unset}\"", {.exited = true, .code = 0}, "this\nunset\n", ""},
  };
  // Under POSIX a signal set to SIG_IGN stays ignored across exec. The fourth case therefore shows
  // that the child's SIGPIPE is back at its default: ignored, kill -PIPE would not end the shell
  // and it would exit 0.
  signal(SIGPIPE, SIG_IGN);
  for (const auto& c : cases) {
    auto result = run("/bin/sh", {"-c", c.script}, {"ONLY=this", "PATH=/usr/bin:/bin"},
                      folders.scratch(), 10s);
    ASSERT_TRUE(result) << result.error();
    ASSERT_TRUE(result->status) << c.script;
    EXPECT_EQ(*result->status, c.status) << c.script << ": " << describe(*result->status);
    EXPECT_EQ(result->out, c.out) << c.script;
    EXPECT_EQ(result->err, c.err) << c.script;
  }
}

TEST(ProcessTest, StopsAProcessAndWhatItStartedAfterTheTimeLimit) {
  auto folders = UserFolders::create().value();
  auto pidFile = folders.scratch() / "grandchild";
  // The shell ignores TERM, backgrounds a sleep, writes its pid with a newline, and waits on it.
  auto process = Process::start({
      .program = "/bin/sh",
      .args = {"-c", "trap '' TERM; sleep 100 & echo $! > " + pidFile.string() + "; wait"},
      .environment = {"PATH=/usr/bin:/bin"},
      .stdoutPath = folders.scratch() / "out",
      .stderrPath = folders.scratch() / "err",
      .passFds = {},
  });
  ASSERT_TRUE(process) << process.error();
  // After 300 ms the shell is still waiting on its sleep, so waitFor gives no status.
  EXPECT_FALSE(process->waitFor(300ms));
  // On a busy machine the shell may not have written the pid yet.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  std::string pidText = readFile(pidFile);
  // The newline marks a complete pid; a partly written file would otherwise parse to a wrong
  // number.
  while (pidText.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    pidText = readFile(pidFile);
  }
  ASSERT_NE(pidText.find('\n'), std::string::npos) << "no pid written";
  pid_t grandchild = std::stoi(pidText);
  // The shell ignores SIGTERM, so only SIGKILL after the grace ends it.
  auto status = process->stop(200ms);
  EXPECT_EQ(status, (ExitStatus{.exited = false, .code = 0, .signal = SIGKILL}));
  // The grandchild got SIGKILL too: gone, or a zombie waiting for its reaper.
  // A killed process takes a moment to reach either state.
  const auto statPath = "/proc/" + std::to_string(grandchild) + "/stat";
  // An empty read means /proc has no entry any more (the process was reaped). In /proc/<pid>/stat
  // the state follows the parenthesised command name, so ") Z " means a zombie.
  auto ended = [](const std::string& state) {
    return state.empty() || state.find(") Z ") != std::string::npos;
  };
  std::string state = readFile(statPath);
  // This loop shares the 10 s deadline with the pid wait above.
  while (!ended(state) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
    state = readFile(statPath);
  }
  EXPECT_TRUE(ended(state)) << state;
}

TEST(ChannelTest, ReadsWholeLinesOnlyAndKeepsTextThatIsNotJson) {
  auto folders = UserFolders::create().value();
  auto channel = Channel::create(folders.scratch());
  ASSERT_TRUE(channel) << channel.error();
  EXPECT_TRUE(std::filesystem::exists(channel->eventsPath()));
  auto append = [&](std::string_view text) {
    std::ofstream(channel->eventsPath(), std::ios::app) << text;
  };
  // The third line has no newline yet, so events() holds only the first two. The text that is not
  // JSON is kept as a JSON string at index 1.
  append("{\"event\":\"ready\"}\nnot json\n{\"event\":\"load-fin");
  EXPECT_EQ(channel->events().size(), 2u);
  EXPECT_EQ(channel->events()[1], Json("not json"));
  // The mark is 2, the count of complete events, so later waits start at the unfinished third
  // line.
  auto mark = channel->mark();
  EXPECT_FALSE(channel->waitForEvent("load-finished", 50ms, mark));
  // Completing the line makes it the event at index 2, found by both its name and its URL.
  append("ished\",\"url\":\"http://vaelt.localhost/\"}\n");
  auto event = channel->waitForEvent("load-finished", 1s, mark, "http://vaelt.localhost/");
  ASSERT_TRUE(event) << event.error();
  EXPECT_EQ(event->index, 2u);
  // An earlier event is not found after a later mark.
  EXPECT_FALSE(channel->waitForEvent("ready", 50ms, mark));
}

TEST(ChannelTest, AWaitEndsWhenTheProgramEnds) {
  auto folders = UserFolders::create().value();
  auto channel = Channel::create(folders.scratch()).value();
  // The shell writes to standard error and exits 101 without ever writing "ready".
  auto process = Process::start({.program = "/bin/sh",
                                 .args = {"-c", "echo broken >&2; exit 101"},
                                 .environment = {},
                                 .stdoutPath = folders.scratch() / "out",
                                 .stderrPath = folders.scratch() / "err",
                                 .passFds = {}});
  ASSERT_TRUE(process) << process.error();
  channel.watch(&*process);
  auto started = std::chrono::steady_clock::now();
  auto event = channel.waitForEvent("ready", 30s);
  ASSERT_FALSE(event);
  // The wait ends at the exit, well before its 30 s limit, and its error quotes both the exit
  // status and the standard-error text.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_THAT(event.error(), HasSubstr("exit status 101"));
  EXPECT_THAT(event.error(), HasSubstr("broken"));
  // Sending a command also fails once the watched process is gone, instead of waiting out the 30
  // s.
  auto sent = channel.send({{"command", "close"}}, 30s);
  ASSERT_FALSE(sent);
  EXPECT_THAT(sent.error(), HasSubstr("ended"));
}

TEST(ChannelTest, AWaitTakesTheWatchedProcessesEventsAndEndsAtItsError) {
  auto folders = UserFolders::create().value();
  auto channel = Channel::create(folders.scratch()).value();
  // Another writer's "ready" first, then the process's own error, then its
  // own "ready".
  auto process = Process::start(
      {.program = "/bin/sh",
       .args = {"-c",
                "printf '{\"event\":\"ready\",\"pid\":1}\\n' >> \"$EVENTS\"; "
                "printf '{\"event\":\"error\",\"pid\":%s,\"message\":\"no window\"}\\n' $$ "
                ">> \"$EVENTS\"; "
                "printf '{\"event\":\"ready\",\"pid\":%s}\\n' $$ >> \"$EVENTS\"; sleep 30"},
       .environment = {"EVENTS=" + channel.eventsPath().string(), "PATH=/usr/bin:/bin"},
       .stdoutPath = folders.scratch() / "out",
       .stderrPath = folders.scratch() / "err",
       .passFds = {}});
  ASSERT_TRUE(process) << process.error();
  channel.watch(&*process);
  auto event = channel.waitForEvent("ready", 20s);
  // The wait skips the other writer's "ready" at index 0 and stops at index 1 with the message.
  ASSERT_FALSE(event) << event->value.dump();
  EXPECT_THAT(event.error(), HasSubstr("no window"));
  // After the error, its own "ready" and no other's.
  auto own = channel.waitForEvent("ready", 20s, 2);
  ASSERT_TRUE(own) << own.error();
  EXPECT_EQ(writerOf(own->value), process->pid());
}

TEST(DefaultHandlerTest, QuotesExecArguments) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"/tmp/a b", R"("/tmp/a b")"}, {R"(/x"y)", R"("/x\\"y")"}, {R"(/x\y)", R"("/x\\\\y")"},
      {"/x$y`z", R"("/x\\$y\\`z")"}, {"/100%", R"("/100%%")"},
  };
  for (const auto& c : cases) EXPECT_EQ(quoteExecArgument(c.text), c.quoted) << c.text;
}

// No harnessOptions override, so each test here gets the defaults: the fixed port and a private
// loopback when the system allows it.
class HarnessTest : public EndToEndTest {};

TEST_F(HarnessTest, TheDisplayIsAPrivate1920x1080x24Screen) {
  auto environment = harness().environment();
  // Running xdpyinfo with the harness environment reaches the harness display.
  auto info = run("xdpyinfo", {}, entries(environment), harness().folders().scratch(), 20s);
  ASSERT_TRUE(info) << info.error();
  ASSERT_EQ(info->status, (ExitStatus{.exited = true, .code = 0})) << info->err;
  EXPECT_THAT(info->out, HasSubstr("dimensions:    1920x1080 pixels"));
  EXPECT_THAT(info->out, HasSubstr("depth of root window:    24 planes"));

  // Without the cookie the server turns a client away.
  auto emptyAuthority = harness().folders().scratch() / "no-cookie";
  // flush on the temporary creates an empty authority file, which holds no cookie.
  std::ofstream(emptyAuthority).flush();
  environment["XAUTHORITY"] = emptyAuthority.string();
  auto refused = run("xdpyinfo", {}, entries(environment), harness().folders().scratch(), 20s);
  ASSERT_TRUE(refused) << refused.error();
  // Only success is ruled out, because the exact failure depends on xdpyinfo.
  EXPECT_NE(refused->status, (ExitStatus{.exited = true, .code = 0}));
}

TEST_F(HarnessTest, TheSessionBusAnswers) {
  // GetId is answered by the bus daemon itself, so a zero exit shows a working session bus.
  auto reply = run("dbus-send",
                   {"--session", "--print-reply", "--dest=org.freedesktop.DBus",
                    "/org/freedesktop/DBus", "org.freedesktop.DBus.GetId"},
                   entries(harness().environment()), harness().folders().scratch(), 20s);
  ASSERT_TRUE(reply) << reply.error();
  EXPECT_EQ(reply->status, (ExitStatus{.exited = true, .code = 0})) << reply->err;
  // The bus address must point into the runtime folder, not at the machine's own session bus.
  EXPECT_THAT(harness().environment().at("DBUS_SESSION_BUS_ADDRESS"),
              HasSubstr(harness().folders().runtimeDir().string()));
}

TEST_F(HarnessTest, TheStandInAnswersForTheServiceItsTenantsAndForeignHosts) {
  auto& standIn = harness().standIn();
  auto port = standIn.port();
  struct Case {
    std::string host;
    std::string target;
    std::string statusLine;
    std::string contains;
  };
  // Every case is one request, in order: the third (uppercase host, query x=1) becomes
  // requests[2].
  const Case cases[] = {
      {"vaelt.localhost", "/dashboard", "HTTP/1.1 200 OK", "id=\"foreign-link\""},
      {"acme.vaelt.localhost", "/dashboard", "HTTP/1.1 200 OK",
       "<p id=\"host\">acme.vaelt.localhost"},
      {"VAELT.localhost", "/dashboard?x=1", "HTTP/1.1 200 OK", "Vaelt dashboard"},
      {"vaelt.localhost", "/", "HTTP/1.1 302 Found", "Location: /dashboard"},
      {"vaelt.localhost", "/page/settings", "HTTP/1.1 200 OK", "<title>settings</title>"},
      {"vaelt.localhost", "/redirect/tenant/globex", "HTTP/1.1 302 Found",
       "Location: " + standIn.url("globex.vaelt.localhost", "/dashboard")},
      {"globex.vaelt.localhost", "/redirect/base", "HTTP/1.1 302 Found",
       "Location: " + standIn.url("vaelt.localhost", "/dashboard")},
      {"vaelt.localhost", "/missing", "HTTP/1.1 404 Not Found", "not found"},
      {"elsewhere.localhost", "/landing?via=open", "HTTP/1.1 200 OK", "<title>Elsewhere</title>"},
      // Ends in the base host without the dot: a foreign site.
      {"evilvaelt.localhost", "/dashboard", "HTTP/1.1 200 OK", "<title>Elsewhere</title>"},
  };
  for (const auto& c : cases) {
    auto reply = get(port, c.host, c.target);
    EXPECT_TRUE(reply.starts_with(c.statusLine + "\r\n")) << c.host << c.target << "\n" << reply;
    EXPECT_THAT(reply, HasSubstr(c.contains)) << c.host << c.target;
  }
  // The dashboard's links point at the stand-in's own port.
  EXPECT_THAT(get(port, "vaelt.localhost", "/dashboard"),
              HasSubstr("href=\"" + standIn.url("acme.vaelt.localhost", "/dashboard") + "\""));
  auto requests = standIn.requests();
  ASSERT_EQ(requests.size(), std::size(cases) + 1);
  // The recorded host is lowercased and the query is split from the path: VAELT.localhost with
  // /dashboard?x=1 is recorded as vaelt.localhost, /dashboard and x=1.
  EXPECT_EQ(requests[2].host, "vaelt.localhost");
  EXPECT_EQ(requests[2].path, "/dashboard");
  EXPECT_EQ(requests[2].query, "x=1");
}

TEST_F(HarnessTest, TheStandInTakesATestsPagesAndKeepsConnectionsOpen) {
  auto& standIn = harness().standIn();
  // The test's page replaces the built-in dashboard, here on a tenant host as well.
  standIn.page("/dashboard", "<title>mine</title>");
  standIn.handle("/echo", [](const Request& request) {
    return Response::html(request.method + " " + request.host + " " + request.body);
  });
  auto port = standIn.port();
  EXPECT_THAT(get(port, "acme.vaelt.localhost", "/dashboard"), HasSubstr("<title>mine</title>"));

  // Two requests on one connection, the second with a body.
  auto reply = roundTrip(port,
                         "GET /echo HTTP/1.1\r\nHost: vaelt.localhost\r\n\r\n"
                         "POST /echo HTTP/1.1\r\nHost: acme.vaelt.localhost:1\r\n"
                         "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
  // The first echo body, "GET vaelt.localhost ", is 3 + 1 + 15 + 1 = 20 bytes; its body is empty.
  EXPECT_THAT(reply, HasSubstr("Content-Length: 20\r\n"));
  EXPECT_THAT(reply, HasSubstr("Connection: keep-alive\r\n"));
  EXPECT_THAT(reply, HasSubstr("GET vaelt.localhost "));
  EXPECT_THAT(reply, HasSubstr("POST acme.vaelt.localhost hello"));

  // A request line without method, target and version gets a 400 reply.
  EXPECT_TRUE(roundTrip(port, "nonsense\r\n\r\n").starts_with("HTTP/1.1 400 Bad Request\r\n"));
  // The POST was recorded by the exchange above, so this wait succeeds at once.
  EXPECT_TRUE(standIn.waitForRequest([](const Request& r) { return r.method == "POST"; }, 1s));
}

TEST_F(HarnessTest, GioOpenReachesTheRecordingHandlerForEveryScheme) {
  const std::vector<std::string> addresses = {
      "http://elsewhere.localhost/landing?q=1#top", "https://example.com/a%20b",
      "mailto:support@example.com?subject=Hello", "tel:+81-3-1234-5678",
      "ftp://acme.vaelt.localhost/file.txt"};
  for (const auto& address : addresses) {
    const auto scratch = harness().folders().scratch();
    // gio open goes through the default handler set in the user folders that environment() points
    // at.
    auto opener = Process::start({.program = "gio",
                                  .args = {"open", address},
                                  .environment = entries(harness().environment()),
                                  .stdoutPath = scratch / "gio.out",
                                  .stderrPath = scratch / "gio.err"});
    ASSERT_TRUE(opener) << opener.error();
    EXPECT_EQ(opener->waitFor(20s), (ExitStatus{.exited = true, .code = 0}))
        << address << opener->stderrText();
    // The handler gio started is in its process group, which ends with the
    // opener: wait for the record first. One at a time, so the order is known.
    auto records = harness().handler().waitForRecords(
        static_cast<std::size_t>(&address - addresses.data()) + 1, 10s);
    ASSERT_TRUE(records) << records.error();
  }
  // Records must match the addresses byte for byte and in order, including query, fragment and
  // percent escape.
  EXPECT_EQ(harness().handler().records(), addresses);
}

TEST_F(HarnessTest, ProgramsGetTheTestsEnvironmentAndTheirOwnChannel) {
  // The script writes "ready" with its HOME and EXTRA into the channel's events file. Its exit
  // status is that of test -p, so exit 0 shows the commands path is a FIFO.
  auto program = harness().launch(
      "/bin/sh", {{"EXTRA", "1"}},
      {"-c",
       "printf '{\"event\":\"ready\",\"pid\":%s,\"home\":\"%s\",\"extra\":\"%s\"}\\n' "
       "$$ \"$HOME\" \"$EXTRA\" >> \"$VAELT_TEST_EVENTS\"; test -p \"$VAELT_TEST_COMMANDS\""});
  ASSERT_TRUE(program) << program.error();
  auto ready = (*program)->channel.waitForEvent("ready", 20s);
  ASSERT_TRUE(ready) << ready.error();
  EXPECT_EQ(ready->value["home"], harness().folders().home().string());
  EXPECT_EQ(ready->value["extra"], "1");
  EXPECT_EQ((*program)->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
