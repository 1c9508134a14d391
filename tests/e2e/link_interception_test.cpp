// Links to other sites inside the program's own window: a person's plain
// click on one, on a page of the service, reaches the user's browser (here
// the recording default handler) while the window keeps its page.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

class LinkInterceptionTest : public EndToEndTest {};

TEST_F(LinkInterceptionTest, APlainClickOnAForeignLinkGoesToTheBrowserAndTheWindowStays) {
  const auto path = builtProgram("vaelt-desktop-test");
  ASSERT_TRUE(path) << path.error();
  auto program = harness().launch(*path);
  ASSERT_TRUE(program) << program.error();
  auto& channel = (*program)->channel;
  auto& standIn = harness().standIn();

  ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0,
                                   standIn.url(StandIn::kBaseHost, "/dashboard")));
  // A tenant's page, reached as the service would send the window there.
  const std::string tenantPage = standIn.url(StandIn::tenantHost("acme"), "/dashboard");
  const auto beforeTenant = channel.mark();
  ASSERT_TRUE(channel.navigate(tenantPage));
  auto loaded = channel.waitForEvent("load-finished", kLoad, beforeTenant, tenantPage);
  ASSERT_TRUE(loaded) << loaded.error();
  // A mark in the document, to tell that it is still the same one afterwards.
  ASSERT_TRUE(channel.eval("window.vaeltTestMark = 'still here'; true"));

  const auto beforeClick = channel.mark();
  auto clicked =
      harness().screen().clickElement(channel, (*program)->process.pid(), "#foreign-link");
  ASSERT_TRUE(clicked) << clicked.error();

  const std::string foreignPage = standIn.url(StandIn::kForeignHost, "/landing");
  auto handedOver = harness().handler().waitForRecords(1, 20s);
  ASSERT_TRUE(handedOver) << handedOver.error();
  EXPECT_EQ(*handedOver, std::vector<std::string>{foreignPage});
  auto request = channel.waitForEvent("new-window", 10s, beforeClick, foreignPage);
  ASSERT_TRUE(request) << request.error();
  EXPECT_EQ(request->value["response"], "deny");

  // The window kept its page: same address, same document, and the foreign
  // site was never loaded into it.
  auto href = channel.eval("location.href");
  ASSERT_TRUE(href) << href.error();
  EXPECT_EQ(*href, tenantPage);
  auto mark = channel.eval("window.vaeltTestMark");
  ASSERT_TRUE(mark) << mark.error();
  EXPECT_EQ(*mark, "still here");
  const auto requests = standIn.requests();
  EXPECT_TRUE(std::ranges::none_of(
      requests, [](const Request& r) { return r.host == StandIn::kForeignHost; }));

  ASSERT_TRUE(channel.close());
  EXPECT_EQ((*program)->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
}

}  // namespace
}  // namespace vaelt::e2e
