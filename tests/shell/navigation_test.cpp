/*
 * Drives onNavigation, onNewWindow and a direct openInBrowser call against a windowless shell
 * whose configuration folder is a fresh temporary folder. The recording opener shows what reaches
 * the default handler, the stderr capture shows each failure line, and the tenant file shows what
 * onNavigation remembered. That file is written off the calling thread, so tests wait for durable
 * work before reading it, and each case builds its own capture and Rules.
 */
#include "shell/navigation.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "runtime/durable_work.hpp"
#include "shell/navigation_fakes.hpp"

namespace vaelt::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fakes::FakeShell;
using fakes::fileContent;
using fakes::parseUrl;
using fakes::StderrCapture;
using fakes::TempDir;

// Base host the navigation handler is built with; in these tests an address on acme.vaelt.test is
// remembered as its scheme and host, while the base host itself leaves no tenant file.
constexpr std::string_view kBase = "vaelt.test";
// Prefix of every failure line; the line goes on with the address, then "): " and the reason, so
// the address sits inside the parentheses.
constexpr std::string_view kOpenFailure = "外部ブラウザで開けませんでした(";
// Reason written for any file address, in place of an opener error.
constexpr std::string_view kFileRefusal = "local files are never opened from the window";

// Both rules wired to one recording shell whose configuration folder is a
// fresh temporary folder.
struct Rules {
  Rules()
      : shell(temp.path()),
        navigation{shell.handle, std::string(kBase), loadTenantStore(shell.handle)},
        newWindow{shell.handle} {}
  // The tenant writes the rules handed over end before their folder goes.
  ~Rules() { (void)runtime::waitForDurableWork(20s); }
  Rules(const Rules&) = delete;
  Rules& operator=(const Rules&) = delete;

  fs::path tenantFile() const { return temp.path() / "last-tenant"; }

  // Declared first so the folder exists before shell is built from its path, and destroyed last,
  // after the destructor's durable-work wait and the other members.
  TempDir temp;
  FakeShell shell;
  NavigationHandler navigation;
  NewWindowHandler newWindow;
};

TEST(OnNavigation, KeepsWebSchemesAndHandsTheRestOver) {
  struct Case {
    std::string_view address;
    bool allowed;
    // What reaches the default handler; empty when nothing does.
    std::string_view handedOver;
  };
  // Kept here: http and https in any letter case, and about, javascript, data and blob; httpx, ws
  // and the other schemes in the list leave.
  const Case cases[] = {
      // Whatever the host, http and https stay in the window.
      {"https://login.example/authorize?client=vaelt", true, ""},
      {"http://news.example/", true, ""},
      {"https://vaelt.test/dashboard", true, ""},
      {"HTTPS://LOGIN.EXAMPLE/", true, ""},
      {"about:blank", true, ""},
      {"javascript:void(0)", true, ""},
      {"data:text/html,<p>hi</p>", true, ""},
      {"blob:https://vaelt.test/5c1e0d2a-8f0b-4c39-9d35-2b7e8c1f0a11", true, ""},
      // The rest leaves the window, whole: query and fragment go with it.
      {"mailto:support@vaelt.test?subject=Hello%20there", false,
       "mailto:support@vaelt.test?subject=Hello%20there"},
      {"tel:+81-3-1234-5678", false, "tel:+81-3-1234-5678"},
      {"ftp://files.example/pub/a.txt", false, "ftp://files.example/pub/a.txt"},
      {"zoommtg://join?id=1#now", false, "zoommtg://join?id=1#now"},
      {"httpx://vaelt.test/", false, "httpx://vaelt.test/"},
      {"ws://vaelt.test/socket", false, "ws://vaelt.test/socket"},
  };
  for (const auto& c : cases) {
    StderrCapture stderrCapture;
    Rules rules;
    // true means the window loads the address; false means the rule took it away, here by handing
    // it over.
    EXPECT_EQ(onNavigation(rules.navigation, parseUrl(c.address)), c.allowed) << c.address;
    const std::vector<std::string> expected =
        c.handedOver.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{std::string(c.handedOver)};
    EXPECT_EQ(rules.shell.opener().opened, expected) << c.address;
    EXPECT_TRUE(stderrCapture.lines().empty()) << c.address;
  }
}

TEST(OnNavigation, RecordsTheTenantBeforeTheSchemeRule) {
  StderrCapture stderrCapture;
  Rules rules;
  // A same-site address under a scheme that leaves the window is still
  // remembered first, then handed over.
  // The file is written off the calling thread.
  const auto written = [&] {
    // Waits for the background write started by the last navigation so the file read reflects it.
    EXPECT_TRUE(runtime::waitForDurableWork(20s));
    return fileContent(rules.tenantFile());
  };
  EXPECT_FALSE(onNavigation(rules.navigation, parseUrl("ftp://acme.vaelt.test/report.csv")));
  // Only scheme and host are kept: the path is dropped, and a scheme that leaves the window still
  // counts.
  EXPECT_EQ(written(), "ftp://acme.vaelt.test");
  EXPECT_EQ(rules.shell.opener().opened,
            std::vector<std::string>{"ftp://acme.vaelt.test/report.csv"});

  EXPECT_TRUE(onNavigation(rules.navigation, parseUrl("https://acme.vaelt.test/projects")));
  EXPECT_EQ(written(), "https://acme.vaelt.test");
  EXPECT_TRUE(onNavigation(rules.navigation, parseUrl("https://vaelt.test/dashboard")));
  // The tenant written just before is gone: fileContent finds no file.
  EXPECT_EQ(written(), std::nullopt);
  EXPECT_TRUE(stderrCapture.lines().empty());
}

TEST(OnNavigation, HandsOverOnlyAfterTheTenantIsRecordedAndItsLockReleased) {
  Rules rules;
  // While the address is with the default handler, another thread reads the
  // remembered tenant. Were the lock still held, the read would wait until
  // the rule returned; the future outlives the hand-off so that it can.
  std::future<std::optional<std::string>> reader;
  std::optional<bool> readDuringHandOff;
  rules.shell.opener().onOpen = [&] {
    reader = std::async(std::launch::async,
                        [&] { return rules.navigation.tenantStore.rememberedTenant.get(); });
    // Ready within ten seconds only if the tenant lock is free during the hand-off; a held lock
    // would make this false.
    readDuringHandOff = reader.wait_for(10s) == std::future_status::ready;
  };
  EXPECT_FALSE(onNavigation(rules.navigation, parseUrl("ftp://acme.vaelt.test/report.csv")));
  EXPECT_EQ(readDuringHandOff, true);
  // The value read is the one recorded for this navigation, so recording comes before the
  // hand-off.
  EXPECT_EQ(reader.get(), "ftp://acme.vaelt.test");
}

TEST(OnNavigation, AFailedTenantWriteChangesNoAnswer) {
  Rules rules;
  // A non-empty folder in the place of the tenant file makes writing that file fail.
  fs::create_directories(rules.tenantFile() / "blocked");
  StderrCapture stderrCapture;
  EXPECT_TRUE(onNavigation(rules.navigation, parseUrl("https://acme.vaelt.test/")));
  EXPECT_FALSE(onNavigation(rules.navigation, parseUrl("mailto:a@acme.vaelt.test")));
  EXPECT_EQ(rules.shell.opener().opened, std::vector<std::string>{"mailto:a@acme.vaelt.test"});
  // The failure line comes from the background write, so it must finish before the lines are
  // counted.
  ASSERT_TRUE(runtime::waitForDurableWork(20s));
  EXPECT_EQ(stderrCapture.lines().size(), 1u);
}

TEST(OnNewWindow, NeverOpensAWindowAndHandsOverAllButSilentSchemes) {
  struct Case {
    std::string_view address;
    std::string_view handedOver;
  };
  // Web pages, the base host's own included, mail and phone go to the browser; about, javascript,
  // blob and data addresses are dropped without a line.
  const Case cases[] = {
      {"https://login.example/help?q=1#faq", "https://login.example/help?q=1#faq"},
      // The service's own pages go to the browser like any other.
      {"https://vaelt.test/dashboard", "https://vaelt.test/dashboard"},
      {"https://acme.vaelt.test/report", "https://acme.vaelt.test/report"},
      {"http://news.example/", "http://news.example/"},
      {"mailto:support@vaelt.test", "mailto:support@vaelt.test"},
      {"tel:+81312345678", "tel:+81312345678"},
      {"about:blank", ""},
      {"about:srcdoc", ""},
      {"javascript:window.close()", ""},
      {"blob:https://vaelt.test/5c1e0d2a-8f0b-4c39-9d35-2b7e8c1f0a11", ""},
      {"data:text/plain,hello", ""},
  };
  for (const auto& c : cases) {
    StderrCapture stderrCapture;
    Rules rules;
    EXPECT_EQ(onNewWindow(rules.newWindow, parseUrl(c.address), desktop::WindowFeatures{}),
              desktop::NewWindowResponse::Deny)
        << c.address;
    const std::vector<std::string> expected =
        c.handedOver.empty() ? std::vector<std::string>{}
                             : std::vector<std::string>{std::string(c.handedOver)};
    EXPECT_EQ(rules.shell.opener().opened, expected) << c.address;
    // A new window is no navigation of the window: no tenant is recorded.
    EXPECT_FALSE(fs::exists(rules.tenantFile())) << c.address;
    EXPECT_TRUE(stderrCapture.lines().empty()) << c.address;
  }
}

TEST(OpenInBrowser, AFailedHandOffIsOneLineAndChangesNoAnswer) {
  StderrCapture stderrCapture;
  Rules rules;
  // The opener records the address, then calls done with this error, so each hand-off is tried and
  // fails.
  rules.shell.opener().failure = "Operation not supported (os error 95)";
  EXPECT_FALSE(onNavigation(rules.navigation, parseUrl("mailto:a@b.example?subject=x#y")));
  EXPECT_EQ(
      onNewWindow(rules.newWindow, parseUrl("https://login.example/"), desktop::WindowFeatures{}),
      desktop::NewWindowResponse::Deny);
  EXPECT_EQ(rules.shell.opener().opened.size(), 2u);
  // One line per failed hand-off, in call order, with query and fragment kept.
  EXPECT_EQ(stderrCapture.lines(),
            (std::vector<std::string>{
                std::string(kOpenFailure) +
                    "mailto:a@b.example?subject=x#y): Operation not supported (os error 95)",
                std::string(kOpenFailure) +
                    "https://login.example/): Operation not supported (os error 95)",
            }));
}

TEST(OpenInBrowser, NeverHandsOverALocalFile) {
  StderrCapture stderrCapture;
  Rules rules;
  // The file address still leaves the window, but goes nowhere.
  EXPECT_FALSE(onNavigation(rules.navigation, parseUrl("file:///etc/passwd")));
  // Upper-case scheme and a host both count as a file address; the line shows the parsed form,
  // with file in lower case.
  EXPECT_EQ(onNewWindow(rules.newWindow, parseUrl("FILE://server/share/run.sh"),
                        desktop::WindowFeatures{}),
            desktop::NewWindowResponse::Deny);
  // The refusal is in openInBrowser itself, called here without either rule.
  openInBrowser(rules.shell.handle, parseUrl("file:///home/user/Downloads/setup.desktop"));
  EXPECT_TRUE(rules.shell.opener().opened.empty());
  const std::string suffix = "): " + std::string(kFileRefusal);
  EXPECT_EQ(stderrCapture.lines(),
            (std::vector<std::string>{
                std::string(kOpenFailure) + "file:///etc/passwd" + suffix,
                std::string(kOpenFailure) + "file://server/share/run.sh" + suffix,
                std::string(kOpenFailure) + "file:///home/user/Downloads/setup.desktop" + suffix,
            }));
}

}  // namespace
}  // namespace vaelt::shell
