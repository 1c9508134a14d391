// What stays in the program's window and what reaches the user's default
// handler (here the recording one), clicked and navigated as a person and the
// service's pages would, in a real window on the stand-in service.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

class NavigationRulesTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    program_ = startTestBuild();
    ASSERT_TRUE(program_);
    auto loaded = channel().waitForEvent("load-finished", kLoad, 0, dashboard());
    ASSERT_TRUE(loaded) << loaded.error();
    // A mark in the document, to tell later that it is still the same one.
    ASSERT_TRUE(channel().eval("window.vaeltTestMark = 'still here'; true"));
  }

  void TearDown() override {
    if (program_) {
      EXPECT_TRUE(channel().close());
      EXPECT_EQ(program_->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
    }
    EndToEndTest::TearDown();
  }

  Channel& channel() { return program_->channel; }
  std::string dashboard() { return harness().standIn().url(StandIn::kBaseHost, "/dashboard"); }

  void click(std::string_view selector) {
    auto clicked = harness().screen().clickElement(channel(), program_->process.pid(), selector);
    ASSERT_TRUE(clicked) << clicked.error();
  }

  // The window still shows the dashboard it loaded, the same document.
  void expectWindowKeptItsPage() {
    auto href = channel().eval("location.href");
    ASSERT_TRUE(href) << href.error();
    EXPECT_EQ(*href, dashboard());
    auto mark = channel().eval("window.vaeltTestMark");
    ASSERT_TRUE(mark) << mark.error();
    EXPECT_EQ(*mark, "still here");
  }

  std::vector<std::string> waitForRecords(std::size_t count) {
    auto records = harness().handler().waitForRecords(count, 20s);
    EXPECT_TRUE(records) << records.error();
    return records ? *records : std::vector<std::string>{};
  }

  std::unique_ptr<Program> program_;
};

TEST_F(NavigationRulesTest, MailAndPhoneLinksGoToTheDefaultHandlerWhileTheWindowStays) {
  struct Case {
    const char* selector;
    const char* address;
  };
  const Case cases[] = {
      {"#mailto-link", "mailto:support@example.com?subject=Hello"},
      {"#tel-link", "tel:+81-3-1234-5678"},
  };
  std::size_t handedOver = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto mark = channel().mark();
    click(c.selector);
    auto decided = channel().waitForEvent("navigation", kLoad, mark, c.address);
    ASSERT_TRUE(decided) << decided.error();
    EXPECT_EQ(decided->value["allowed"], false);
    EXPECT_EQ(waitForRecords(++handedOver).back(), c.address);
    expectWindowKeptItsPage();
  }
}

TEST_F(NavigationRulesTest, AnFtpAddressOnATenantHostIsRememberedThenHandedOver) {
  const std::string address = "ftp://acme.vaelt.localhost/pub/report.csv";
  const auto mark = channel().mark();
  ASSERT_TRUE(channel().eval("location.href = '" + address + "'; true"));
  auto decided = channel().waitForEvent("navigation", kLoad, mark, address);
  ASSERT_TRUE(decided) << decided.error();
  EXPECT_EQ(decided->value["allowed"], false);
  EXPECT_EQ(waitForRecords(1), std::vector<std::string>{address});
  const auto tenantFile =
      harness().folders().configHome() / "jp.co.minterra.vaelt.desktop" / "last-tenant";
  // Written a moment after the decision, off the window's thread.
  EXPECT_EQ(testing_support::fileOnceItHolds(tenantFile, "ftp://acme.vaelt.localhost"),
            "ftp://acme.vaelt.localhost");
  expectWindowKeptItsPage();
}

TEST_F(NavigationRulesTest, NewWindowsReachTheHandlerAndNoneOpens) {
  auto before = harness().screen().windowsNamed(".*");
  ASSERT_TRUE(before) << before.error();
  const std::string foreign = harness().standIn().url(StandIn::kForeignHost, "/landing");
  struct Case {
    const char* selector;
    std::string address;
    bool handedOver;
  };
  const Case cases[] = {
      {"#blank-link", foreign + "?via=blank", true},
      {"#open-button", foreign + "?via=open", true},
      // A page that opens an empty window to fill it later hands nothing over.
      {"#open-about-button", "about:blank", false},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    const auto mark = channel().mark();
    click(c.selector);
    auto asked = channel().waitForEvent("new-window", kLoad, mark, c.address);
    ASSERT_TRUE(asked) << asked.error();
    EXPECT_EQ(asked->value["response"], "deny");
    if (c.handedOver) {
      expected.push_back(c.address);
      EXPECT_EQ(waitForRecords(expected.size()), expected);
    }
  }
  // Nothing comes late: the next hand-off is the next record.
  const std::string last = foreign + "?via=last";
  auto records = handOffLast(harness(), *program_, last);
  ASSERT_TRUE(records) << records.error();
  expected.push_back(last);
  EXPECT_EQ(*records, expected);
  auto after = harness().screen().windowsNamed(".*");
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->size(), before->size());
  expectWindowKeptItsPage();
  // The foreign site was never loaded into a window of the program.
  for (const auto& request : harness().standIn().requests()) {
    EXPECT_NE(request.host, StandIn::kForeignHost) << request.target;
  }
}

}  // namespace
}  // namespace vaelt::e2e
