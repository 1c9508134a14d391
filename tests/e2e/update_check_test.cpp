// The update check of the program's test build in its real window, against
// the loopback stand-in of the download host.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "e2e/download_host.hpp"
#include "e2e/support/built_programs.hpp"
#include "e2e/support/harness.hpp"

namespace vaelt::e2e {
namespace {

using namespace std::chrono_literals;
using https::Response;

constexpr auto kLoad = 30s;

class UpdateCheckTest : public EndToEndTest {
 protected:
  std::string dashboard() { return harness().standIn().url(StandIn::kBaseHost, "/dashboard"); }

  std::unique_ptr<Program> start() {
    auto path = builtProgram("vaelt-desktop-test");
    EXPECT_TRUE(path) << path.error();
    if (!path) return nullptr;
    auto started = harness().launch(*path);
    EXPECT_TRUE(started) << started.error();
    return started ? std::move(*started) : nullptr;
  }

  static std::string firstLine(const Program& program) { return e2e::firstLine(program, kLoad); }

  static bool anyDialog(Channel& channel) {
    for (const auto& event : channel.events()) {
      if (event.value("event", "") == "dialog-shown") return true;
    }
    return false;
  }

  // Whether the window still answers.
  static void expectUsable(Channel& channel) {
    auto sum = channel.eval("6 * 7");
    ASSERT_TRUE(sum) << sum.error();
    EXPECT_EQ(*sum, 42);
  }
};

std::string manifest(const https::Server& host) {
  return R"({"version":"v1.4.0","notes":"Fixes","platforms":{"windows-x86_64-nsis":{"url":")" +
         host.url("/vaelt_1.4.0_x64-setup.exe", "download.vaelt.localhost") +
         R"(","signature":"c2ln"}}})";
}

TEST_F(UpdateCheckTest, WithTheServerDownItWritesOneLineAndTheWindowGoesOn) {
  auto program = start();
  ASSERT_TRUE(program);
  ASSERT_TRUE(program->channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
  EXPECT_EQ(firstLine(*program),
            std::string(kFailurePrefix) + "error sending request for url (" + kEndpoint + ")\n");
  expectUsable(program->channel);
  EXPECT_FALSE(anyDialog(program->channel));
}

TEST_F(UpdateCheckTest, NoContentMeansNoUpdateWithoutAWordOrADialog) {
  auto host = startDownloadHost([](const https::Request&) { return Response::empty(204); });
  ASSERT_TRUE(host);
  auto program = start();
  ASSERT_TRUE(program);
  ASSERT_TRUE(host->waitForExchange(0, kLoad));
  ASSERT_TRUE(program->channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
  // Time for a line or a dialog that should not come.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(program->process.stderrText(), "");
  EXPECT_FALSE(anyDialog(program->channel));
  const auto requests = host->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/desktop/latest.json");
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  EXPECT_EQ(requests[0].header("User-Agent"), "VaeltDesktop/0.2.3");
}

TEST_F(UpdateCheckTest, ANewerVersionIsOfferedInTheDialogAndItsAnswerIsKept) {
  std::unique_ptr<https::Server> host;
  host =
      startDownloadHost([&host](const https::Request&) { return Response::text(manifest(*host)); });
  ASSERT_TRUE(host);
  host->route("/vaelt_1.4.0_x64-setup.exe", Response::text("not a signed package"));

  for (const char* press : {"後で", "更新する"}) {
    SCOPED_TRACE(press);
    const std::size_t asked = host->requests().size();
    auto program = start();
    ASSERT_TRUE(program);
    auto& channel = program->channel;
    auto shown = channel.waitForEvent("dialog-shown", kLoad);
    ASSERT_TRUE(shown) << shown.error();
    EXPECT_EQ(shown->value["title"], "アップデート");
    EXPECT_EQ(shown->value["message"],
              "新しいバージョン(1.4.0)があります。今すぐ更新しますか?\n"
              "更新するとアプリが再起動します。");
    const auto& buttons = shown->value["buttons"];
    ASSERT_EQ(buttons.size(), 2u) << shown->value.dump();
    EXPECT_EQ(buttons[0]["label"], "更新する");
    EXPECT_EQ(buttons[1]["label"], "後で");

    // The prompt has no owner: the window goes on working while it is open.
    ASSERT_TRUE(channel.waitForEvent("load-finished", kLoad, 0, dashboard()));
    expectUsable(channel);

    const auto& button = buttons[0]["label"] == press ? buttons[0] : buttons[1];
    ASSERT_TRUE(harness().screen().click(button["x"].get<int>(), button["y"].get<int>()));
    if (std::string(press) == "後で") {
      std::this_thread::sleep_for(2s);
      EXPECT_EQ(program->process.stderrText(), "");
      EXPECT_EQ(host->requests().size(), asked + 1) << "only the manifest was asked for";
    } else {
      // The package is fetched and refused before anything is written.
      EXPECT_EQ(firstLine(*program),
                std::string(kFailurePrefix) + "Invalid encoding in minisign data\n");
      const auto requests = host->requests();
      ASSERT_EQ(requests.size(), asked + 2);
      EXPECT_EQ(requests.back().target, "/vaelt_1.4.0_x64-setup.exe");
      EXPECT_EQ(requests.back().header("Accept"), "application/octet-stream");
    }
    expectUsable(channel);
    ASSERT_TRUE(channel.close());
    EXPECT_EQ(program->process.waitFor(20s), (ExitStatus{.exited = true, .code = 0}));
  }
}

TEST_F(UpdateCheckTest, AnEndpointThatKeepsItsAnswerDoesNotHoldUpTheWindow) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto host = startDownloadHost([released](const https::Request&) {
    released.wait_for(std::chrono::seconds(60));
    return Response::empty(204);
  });
  ASSERT_TRUE(host);
  auto program = start();
  ASSERT_TRUE(program);
  // The page loads while the check still waits for its answer.
  const auto loaded = program->channel.waitForEvent("load-finished", kLoad, 0, dashboard());
  const bool answered = host->waitForExchange(0, 0ms).has_value();
  release.set_value();
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(answered);
  ASSERT_TRUE(host->waitForExchange(0, kLoad));
}

// A proxy on loopback that records the first line of every request it is
// sent and then hangs up.
class RecordingProxy {
 public:
  RecordingProxy() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "the proxy cannot listen";
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingProxy() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  RecordingProxy(const RecordingProxy&) = delete;
  RecordingProxy& operator=(const RecordingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Waits until a request line equal to `line` has come.
  bool waitForLine(const std::string& line, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(
        lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }
  std::vector<std::string> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void run() {
    for (;;) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) return;
      std::string head;
      char buffer[1024];
      while (head.find("\r\n") == std::string::npos) {
        const ssize_t got = ::read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      ::close(client);
      const std::lock_guard lock(mutex_);
      lines_.push_back(head.substr(0, head.find("\r\n")));
      changed_.notify_all();
    }
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST_F(UpdateCheckTest, TheProductAsksTheVendorsDownloadHostAtStart) {
  // VAELT_UPDATE_ENDPOINT is the product's endpoint, https://<host>/...
  const std::string endpoint = VAELT_UPDATE_ENDPOINT;
  ASSERT_TRUE(endpoint.starts_with("https://"));
  const std::string host = endpoint.substr(8, endpoint.find('/', 8) - 8);
  RecordingProxy proxy;
  auto path = builtProgram("vaelt-desktop");
  ASSERT_TRUE(path) << path.error();
  auto product = harness().launch(*path, {{"https_proxy", proxy.url()}});
  ASSERT_TRUE(product) << product.error();
  EXPECT_TRUE(proxy.waitForLine("CONNECT " + host + ":443 HTTP/1.1", kLoad))
      << ::testing::PrintToString(proxy.lines());
  // The proxy hung up: the one failure line names the endpoint.
  EXPECT_EQ(firstLine(**product),
            std::string(kFailurePrefix) + "error sending request for url (" + endpoint + ")\n");
}

}  // namespace
}  // namespace vaelt::e2e
