// What a service page does on its own, with nobody clicking, in a real
// window on the stand-in service: a window it opens from a timer, a link it
// clicks from a script, a question it asks. Each page of these tests does
// its work from a timer once loaded, so nothing it does comes with a
// person's gesture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;

constexpr auto kLoad = 30s;

class UnattendedPageTest : public EndToEndTest {
 protected:
  void SetUp() override {
    EndToEndTest::SetUp();
    if (HasFatalFailure()) return;
    program_ = startTestBuild();
    ASSERT_TRUE(program_);
    auto loaded = channel().waitForEvent("load-finished", kLoad, 0,
                                         harness().standIn().url(StandIn::kBaseHost, "/dashboard"));
    ASSERT_TRUE(loaded) << loaded.error();
  }

  void TearDown() override {
    if (program_) {
      EXPECT_TRUE(channel().close());
      EXPECT_EQ(program_->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
    }
    EndToEndTest::TearDown();
  }

  Channel& channel() { return program_->channel; }

  // Serves `html` at `path` and loads it into the window from the service's
  // host, as the service would send the window there; gives its address.
  std::string open(const std::string& path, const std::string& html) {
    harness().standIn().page(path, html);
    const std::string address = harness().standIn().url(StandIn::kBaseHost, path);
    const auto mark = channel().mark();
    EXPECT_TRUE(channel().navigate(address));
    auto loaded = channel().waitForEvent("load-finished", kLoad, mark, address);
    EXPECT_TRUE(loaded) << loaded.error();
    return address;
  }

  std::unique_ptr<Program> program_;
};

TEST_F(UnattendedPageTest, WindowsAPageOpensWithoutAClickReachTheHandlerAndNoneOpens) {
  auto before = harness().screen().windowsNamed(".*");
  ASSERT_TRUE(before) << before.error();
  const std::string foreign = harness().standIn().url(StandIn::kForeignHost, "/landing");
  struct Case {
    const char* name;
    std::string html;
    std::string address;
  };
  const Case cases[] = {
      {"window.open from a timer",
       "<!doctype html><title>Timer</title><script>setTimeout(() => { window.open('" + foreign +
           "?via=timer', '_blank'); }, 50);</script>",
       foreign + "?via=timer"},
      // The link-interception script cancels the click and asks for a window
      // in its place; that request must arrive too.
      {"a script's click on a link to another site",
       "<!doctype html><title>Scripted click</title><a id=\"away\" href=\"" + foreign +
           "?via=scripted-click\">elsewhere</a><script>setTimeout(() => "
           "document.getElementById('away').click(), 50);</script>",
       foreign + "?via=scripted-click"},
  };
  std::vector<std::string> expected;
  int page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto mark = channel().mark();
    const std::string address = open("/unattended/window-" + std::to_string(++page), c.html);
    auto asked = channel().waitForEvent("new-window", kLoad, mark, c.address);
    if (!asked) {
      ADD_FAILURE() << asked.error();
      continue;
    }
    EXPECT_EQ(asked->value["response"], "deny");
    expected.push_back(c.address);
    auto records = harness().handler().waitForRecords(expected.size(), 20s);
    ASSERT_TRUE(records) << records.error();
    EXPECT_EQ(*records, expected);
    auto href = channel().eval("location.href");
    ASSERT_TRUE(href) << href.error();
    EXPECT_EQ(*href, address);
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
  for (const auto& request : harness().standIn().requests()) {
    EXPECT_NE(request.host, StandIn::kForeignHost) << request.target;
  }
}

// The dialog facility's requests are refused for the service's pages; a
// refused question must never read as a yes, whether the page takes the
// answer at once or awaits it. The page records the requests and answers
// it sees pass, and what its own code did.
TEST_F(UnattendedPageTest, ARefusedConfirmIsNoAndAlertIsUnchanged) {
  struct Case {
    const char* name;
    const char* code;  // the page's own code, in an async function
    std::string result;
    std::string command;
  };
  const Case cases[] = {
      {"confirm taken at once",
       R"js(const answer = confirm("この項目を削除しますか?"); if (answer) remove(); report(answer);)js",
       "boolean false", "plugin:dialog|confirm"},
      {"confirm awaited",
       R"js(const answer = await confirm("この項目を削除しますか?"); if (answer) remove(); report(answer);)js",
       "boolean false", "plugin:dialog|confirm"},
      {"alert", R"js(report(alert("保存しました"));)js", "undefined undefined",
       "plugin:dialog|message"},
  };
  int page = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string html = std::string(R"html(<!doctype html><title>Question</title><script>
window.vaeltSeen = [];
addEventListener('vaelt:invoke', (e) => vaeltSeen.push('request ' + JSON.parse(e.detail).command));
addEventListener('vaelt:reply', (e) => {
  const reply = JSON.parse(e.detail);
  vaeltSeen.push(reply.ok ? 'answer ' + JSON.stringify(reply.value) : 'refused ' + reply.error);
});
window.vaeltRemoved = 0;
const remove = () => { window.vaeltRemoved += 1; };
const report = (answer) => { window.vaeltResult = typeof answer + ' ' + String(answer); };
setTimeout(async () => {
  try { )html") + c.code +
                             R"html( } catch (error) { window.vaeltResult = 'threw ' + error; }
}, 50);
</script>)html";
    open("/unattended/question-" + std::to_string(++page), html);
    auto outcome = channel().eval(R"js(new Promise((resolve) => {
      const check = () => window.vaeltResult !== undefined && vaeltSeen.length >= 2
          ? resolve({ result: vaeltResult, removed: vaeltRemoved, seen: vaeltSeen })
          : setTimeout(check, 20);
      check();
    }))js");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ((*outcome)["result"], c.result);
    EXPECT_EQ((*outcome)["removed"], 0);
    EXPECT_EQ((*outcome)["seen"],
              Json::array({"request " + c.command,
                           "refused Command " + c.command + " not allowed by ACL"}));
  }
  EXPECT_FALSE(channel().waitForEvent("dialog-shown", 100ms));
}

}  // namespace
}  // namespace vaelt::e2e
