// The update check of the program's test build in its real window, against
// the loopback stand-in of the download host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "e2e/download_host.hpp"
#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"
#include "support/https/connect_proxy.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using https::Response;

// kLoad bounds each wait in these tests: program starts, channel events, exchanges with the host
// and the first line read from standard error.
constexpr auto kLoad = 30s;

// Each test starts the test build through the fixture's harness; the helpers below read the
// program's event channel and its window.
class UpdateCheckTest : public EndToEndTest {
 protected:
  // The URL that a "load-finished" event must carry before a test treats the window's page as
  // loaded.
  std::string dashboard() { return harness().standIn().url(StandIn::kBaseHost, "/dashboard"); }

  static std::string firstLine(const Program& program) { return e2e::firstLine(program, kLoad); }

  // Scans every event the channel has recorded so far, so a dialog shown before this call still
  // counts; with no events it gives false.
  static bool anyDialog(Channel& channel) {
    for (const auto& event : channel.events()) {
      if (event.value("event", "") == "dialog-shown") return true;
    }
    return false;
  }

  // Whether the window still answers.
  static void expectUsable(Channel& channel) {
    // The window answers only if its page evaluates the expression, and 6 * 7 must come back as
    // 42.
    auto sum = channel.eval("6 * 7");
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, 42);
  }
};

// The manifest offers v1.4.0 with one windows-x86_64-nsis entry whose url points back at this host
// under the download host name, so the server must already be running when it is built.
std::string manifest(const https::Server& host) {
  return R"({"version":"v1.4.0","notes":"Fixes","platforms":{"windows-x86_64-nsis":{"url":")" +
         host.url("/vaelt_1.4.0_x64-setup.exe", "download.vaelt.localhost") +
         R"(","signature":"c2ln"}}})";
}

// No download host is started here, so the request fails and the first line names kEndpoint.
TEST_F(UpdateCheckTest, WithTheServerDownItWritesOneLineAndTheWindowGoesOn) {
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
  EXPECT_EQ(firstLine(*program),
            std::string(kFailurePrefix) + "error sending request for url (" + kEndpoint + ")\n");
  expectUsable(program->channel);
  EXPECT_FALSE(anyDialog(program->channel));
}

TEST_F(UpdateCheckTest, NoContentMeansNoUpdateWithoutAWordOrADialog) {
  // This file treats a 204 answer with no body as "no update".
  auto host = startDownloadHost([](const https::Request&) { return Response::empty(204); });
  ASSERT_TRUE(host);
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  ASSERT_TRUE(host->waitForExchange(0, kLoad));
  ASSERT_TRUE(program->channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
  // A line or a dialog would have come before the task's end.
  auto finished = program->channel.waitForEvent("update-finished", kLoad);
  ASSERT_TRUE(finished) << finished.error();
  // A null failure with restart false marks a check that ended with nothing to install.
  EXPECT_EQ(finished->value["failure"], nullptr);
  EXPECT_EQ(finished->value["restart"], false);
  EXPECT_EQ(program->process.stderrText(), "");
  EXPECT_FALSE(anyDialog(program->channel));
  // Exactly one request: the manifest, sent with the Accept and User-Agent headers checked below.
  const auto requests = host->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/desktop/latest.json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "VaeltDesktop/0.2.3");
}

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedInTheDialogAndItsAnswerIsKept) {
  // host is declared first so the handler can capture it by reference; the handler only
  // dereferences it when answering, and requests come only once the program starts below.
  std::unique_ptr<https::Server> host;
  host =
      startDownloadHost([&host](const https::Request&) { return Response::text(manifest(*host)); });
  ASSERT_TRUE(host);
  // The package route answers with bytes that are not a signed package, so accepting the update
  // must fail at verification.
  host->route("/vaelt_1.4.0_x64-setup.exe", Response::text("not a signed package"));

  // Both passes share one host, so requests are counted from the number seen before the pass.
  for (const char* press : {"後で", "更新する"}) {
    SCOPED_TRACE(press);
    const std::size_t asked = host->requests().size();
    auto program = startTestBuild();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    auto shown = channel.waitForEvent("dialog-shown", kLoad);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->value["title"], "アップデート");
    EXPECT_EQ(shown->value["message"],
              "新しいバージョン(1.4.0)があります。今すぐ更新しますか?\n"
              "更新するとアプリが再起動します。");
    // Each button carries its label and the screen x and y used for the click below.
    const auto& buttons = shown->value["buttons"];
    ASSERT_EQ(buttons.size(), 2u) << shown->value.dump();
    EXPECT_EQ(buttons[0]["label"], "更新する");
    EXPECT_EQ(buttons[1]["label"], "後で");

    // The prompt has no owner: the window goes on working while it is open.
    ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    expectUsable(channel);

    // Picks the button whose label matches press, and buttons[1] otherwise.
    const auto& button = buttons[0]["label"] == press ? buttons[0] : buttons[1];
    ASSERT_TRUE(harness().screen().click(button["x"].get<int>(), button["y"].get<int>()));
    // Declining ends the task with no failure, nothing on standard error and one more request, the
    // manifest.
    if (std::string(press) == "後で") {
      auto finished = channel.waitForEvent("update-finished", kLoad);
      ASSERT_TRUE(finished) << finished.error();
      EXPECT_EQ(finished->value["failure"], nullptr);
      EXPECT_EQ(program->process.stderrText(), "");
      EXPECT_EQ(host->requests().size(), asked + 1) << "only the manifest was asked for";
    } else {
      // The package is fetched and refused before anything is written.
      EXPECT_EQ(firstLine(*program),
                std::string(kFailurePrefix) + "Invalid encoding in minisign data\n");
      const auto requests = host->requests();
      // Accepting adds two requests this pass: the manifest, then the package.
      ASSERT_EQ(requests.size(), asked + 2);
      EXPECT_EQ(requests.back().target, "/vaelt_1.4.0_x64-setup.exe");
      EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
    }
    expectUsable(channel);
    ASSERT_TRUE(channel.close());
    // Closing through the channel must end the process with code 0 in each pass.
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

TEST_F(UpdateCheckTest, AnEndpointThatKeepsItsAnswerDoesNotHoldUpTheWindow) {
  // The handler holds its answer until release is set or 60 seconds pass; a shared_future lets the
  // copied lambda wait on it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto host = startDownloadHost([released](const https::Request&) {
    released.wait_for(std::chrono::seconds(60));
    return Response::empty(204);
  });
  ASSERT_TRUE(host);
  auto program = startTestBuild();
  ASSERT_TRUE(program);
  // The page loads while the check still waits for its answer.
  const auto loaded = program->channel.waitForEvent("load-finished", kLoad, 0, dashboard());
  // A zero timeout only polls: no exchange may have finished by the time the page has loaded.
  const bool answered = host->waitForExchange(0, 0ms).has_value();
  // Setting it before the assertions means a failing ASSERT, which returns from the test, still
  // frees the waiting handler.
  release.set_value();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(answered);
  ASSERT_TRUE(host->waitForExchange(0, kLoad));
}

TEST_F(UpdateCheckTest, TheProductAsksTheVendorsDownloadHostAtStart) {
  // VAELT_UPDATE_ENDPOINT is the product's endpoint, https://<host>/...
  const std::string endpoint = VAELT_UPDATE_ENDPOINT;
  ASSERT_TRUE(endpoint.starts_with("https://"));
  const std::string host = endpoint.substr(8, endpoint.find('/', 8) - 8);
  // In HangUp mode the proxy records the lines it receives and hangs up, so no request leaves the
  // machine.
  https::ConnectProxy proxy(https::ConnectProxy::Mode::HangUp);
  auto path = builtProgram("vaelt-desktop");
  ASSERT_TRUE(path) << path.error();
  // The product build itself, not the test build, sent through the local proxy by https_proxy.
  auto product = harness().launch(*path, {{"https_proxy", proxy.url()}});
  ASSERT_TRUE(product) << product.error();
  EXPECT_TRUE(proxy.waitForLine("CONNECT " + host + ":443 HTTP/1.1", kLoad))
      << ::testing::PrintToString(proxy.lines());
  // The proxy hung up: the one failure line names the endpoint.
  EXPECT_EQ(firstLine(**product),
            std::string(kFailurePrefix) + "error sending request for url (" + endpoint + ")\n");
}

// What a server puts in its manifest reaches the failure line as one line,
// without a control character that a terminal would act on.
TEST_F(UpdateCheckTest, ControlCharactersInTheManifestReachTheLineEscaped) {
  struct Case {
    const char* name;
    std::string manifest;
    std::string text;
  };
  const std::string entry =
      R"({"url":"https://download.vaelt.localhost/x.exe","signature":"c2ln"})";
  // The first case repeats a platform key holding a newline and an escape; the second gives
  // platforms a string of C1 controls instead of a map.
  const Case cases[] = {
      {"a platform key given twice",
       R"({"version":"v1.4.0","platforms":{"a\n\u001b[31mRED":)" + entry +
           R"(,"a\n\u001b[31mRED":)" + entry + "}}",
       R"(duplicate field `a\n\u{1b}[31mRED`)"},
      {"C1 controls in a value", R"({"version":"v1.4.0","platforms":"\u0085\u009b2J"})",
       R"(invalid type: string "\u{85}\u{9b}2J", expected a map of platform entries)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh host per case; the handler captures c by reference, which stays valid for the loop
    // body.
    auto host =
        startDownloadHost([&c](const https::Request&) { return Response::text(c.manifest); });
    ASSERT_TRUE(host);
    auto program = startTestBuild();
    ASSERT_TRUE(program);
    auto finished = program->channel.waitForEvent("update-finished", kLoad);
    ASSERT_TRUE(finished) << finished.error();
    // stderrLines(1) reads one line, and the expected text ends in its only newline, so the
    // escaped characters did not split it.
    EXPECT_EQ(program->process.stderrLines(1), std::string(kFailurePrefix) + c.text + "\n");
    EXPECT_FALSE(anyDialog(program->channel));
  }
}

}  // namespace
}  // namespace vaelt::e2e
