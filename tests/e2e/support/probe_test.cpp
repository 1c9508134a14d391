// The harness with a real web engine on its display, through a bare window
// that speaks the control channel (programs/probe.cpp): host names under
// .localhost reach the stand-in, clicks land on the element aimed at and
// count as the user's, screenshots show the screen.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Limit shared by every wait below for the probe's ready and load-finished events.
constexpr auto kLoad = 30s;

class ProbeTest : public EndToEndTest {
 protected:
  void SetUp() override {
    // VAELT_E2E_PROBE holds the probe program's path and is empty in a build without it. When it
    // is empty, every test here is skipped before the harness is set up.
    if (std::string_view(VAELT_E2E_PROBE).empty()) GTEST_SKIP() << "built without the desktop";
    EndToEndTest::SetUp();
  }

  // Launches the probe with the page's address as its only argument. EXPECT is used rather than
  // ASSERT because the function returns a value. A failed launch yields nullptr, which each caller
  // then asserts on.
  std::unique_ptr<Program> startProbe(const std::string& url) {
    auto started = harness().launch(VAELT_E2E_PROBE, {}, {url});
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }
};

TEST_F(ProbeTest, LocalhostNamesOfTheServiceItsTenantsAndForeignSitesReachTheStandIn) {
  auto& standIn = harness().standIn();
  auto probe = startProbe(standIn.url(StandIn::kBaseHost, "/dashboard"));
  ASSERT_TRUE(probe);
  auto& channel = probe->channel;
  // The first page must be loaded before navigating again, so that its load-finished event cannot
  // be taken for the next page's.
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad));
  // One tenant name, the foreign host and an arbitrary two-level name under .localhost, each
  // expected to be answered by the same StandIn.
  for (const auto& host : {StandIn::tenantHost("acme"), std::string(StandIn::kForeignHost),
                           std::string("x.y.localhost")}) {
    auto url = standIn.url(host, "/page/there");
    // Taken before navigating and passed with the url to the wait, so the wait is tied to the load
    // that follows this navigation.
    auto mark = channel.mark();
    ASSERT_TRUE(channel.navigate(url));
    auto loaded = channel.waitForEvent("load-finished", kLoad, mark, url);
    ASSERT_TRUE(loaded) << loaded.error();
    // The test expects the page's #host element to show exactly the host name the engine was sent
    // to.
    auto shown = channel.eval("document.getElementById('host').textContent");
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(*shown, host);
  }
}

TEST_F(ProbeTest, ClicksLandOnTheElementAndAreTrusted) {
  auto& standIn = harness().standIn();
  // Far enough down that it has to be scrolled into view, off the left edge.
  standIn.page("/target", R"(<!doctype html><title>target</title>
    <body style="margin:0; height:3000px">
    <button id="far" style="position:absolute; left:700px; top:1900px; width:60px; height:30px"
      onclick="document.title = 'clicked ' + event.isTrusted">far</button>
    <div style="position:absolute; left:0; top:0; width:3000px; height:3000px; z-index:-1"
      onclick="document.title = 'missed'"></div></body>)");
  // The button sets the title to 'clicked true' only for a trusted event, one from real input
  // rather than from script. The full-page div behind it (z-index -1) turns a click that lands
  // elsewhere into 'missed'.
  auto probe = startProbe(standIn.url(StandIn::kBaseHost, "/target"));
  ASSERT_TRUE(probe);
  ASSERT_TRUE(probe->channel.waitForEvent("load-finished", kLoad));
  auto clicked = harness().screen().clickElement(probe->channel, probe->process.pid(), "#far");
  ASSERT_TRUE(clicked) << clicked.error();
  // The click's handler runs after xdotool has returned.
  Json title = "target";
  // Polls the title for up to 10 s. A failed eval becomes an empty string, which also ends the
  // loop and fails the check below.
  for (auto deadline = std::chrono::steady_clock::now() + 10s;
       title == "target" && std::chrono::steady_clock::now() < deadline;) {
    title = probe->channel.eval("document.title").value_or("");
  }
  EXPECT_EQ(title, "clicked true");

  // An unknown selector fails before any click, with the selector in the message.
  auto missing = harness().screen().clickElement(probe->channel, probe->process.pid(), "#none");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error(), HasSubstr("no element #none"));
}

TEST_F(ProbeTest, TheChannelEvaluatesReportsTheWindowAndCloses) {
  auto probe = startProbe(harness().standIn().url(StandIn::kBaseHost, "/dashboard"));
  ASSERT_TRUE(probe);
  auto& channel = probe->channel;
  // The probe emits ready right after starting its first load, so ready comes first and
  // load-finished follows.
  ASSERT_TRUE(channel.waitForEvent("ready", kLoad));
  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad));

  auto sum = channel.eval("1 + 2");
  ASSERT_TRUE(sum) << sum.error();
  EXPECT_EQ(*sum, 3);
  // A thrown exception comes back as an error carrying its message.
  auto failed = channel.eval("throw new Error('boom')");
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error(), HasSubstr("boom"));

  auto state = channel.windowState();
  ASSERT_TRUE(state) << state.error();
  // The probe's own title and default size. The size is that of the web view, which fills the
  // window.
  EXPECT_EQ(state->title, "probe");
  EXPECT_EQ(state->width, 1024);
  EXPECT_EQ(state->height, 768);

  auto window = harness().screen().windowOf(probe->process.pid());
  ASSERT_TRUE(window) << window.error();
  // Waits until the window shows more than one colour and stops changing, so that the screenshot
  // is not of a blank window.
  auto painted = harness().screen().waitForPaint(window->id);
  ASSERT_TRUE(painted) << painted.error();
  auto shot = harness().folders().scratch() / "screen.png";
  ASSERT_TRUE(harness().screen().screenshot(shot));
  auto png = readFile(shot);
  // After the 8-byte signature come the IHDR chunk's length and type, so width and height sit
  // big-endian at bytes 16 and 20. 24 bytes is the least that covers them.
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(1, 3), "PNG");
  auto bigEndian = [&](std::size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) |
           (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  // With no window given the root is captured, so the picture has the test display's size, not the
  // probe window's.
  EXPECT_EQ(bigEndian(16), 1920u);
  EXPECT_EQ(bigEndian(20), 1080u);

  // close makes the probe close its window. Its destroy handler quits the main loop, and main
  // returns 0.
  ASSERT_TRUE(channel.close());
  EXPECT_EQ(probe->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
