// Every transfer runs on the client's one event thread: many requests wait
// at once without a thread each.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "lib/http/fetch.hpp"

namespace vaelt::http::testing {
namespace {

using server::Response;

TEST(EventThread, ManyRequestsInFlightAllCompleteOnOneThread) {
  // More requests than the machine has cores, each held by the server until
  // all of them have arrived: a client that waited for one answer before
  // sending the next would never get there.
  const std::size_t count = std::max<std::size_t>(32, 2 * std::thread::hardware_concurrency());
  for (bool tls : {false, true}) {
    auto server = tls ? startTlsServer() : startServer();
    ASSERT_TRUE(server);
    server->route("/slow", [&server = *server, count](const server::Request& request) {
      Response answer = Response::text(request.target);
      if (!server.waitForRequests(count, std::chrono::seconds(60))) answer.status = 500;
      answer.delay = std::chrono::seconds(2);
      return answer;
    });
    std::vector<std::unique_ptr<Watch>> watches;
    for (std::size_t i = 0; i < count; ++i) {
      watches.push_back(
          std::make_unique<Watch>(requestFor(server->url("/slow?n=" + std::to_string(i)))));
    }
    std::set<std::thread::id> threads;
    for (std::size_t i = 0; i < count; ++i) {
      ASSERT_TRUE(watches[i]->wait(std::chrono::seconds(120))) << i;
      const Outcome outcome = watches[i]->outcome();
      ASSERT_TRUE(outcome.result && outcome.result->has_value()) << i << errorText(outcome);
      EXPECT_EQ((*outcome.result)->status, 200) << i;
      EXPECT_EQ(outcome.body, "/slow?n=" + std::to_string(i));
      threads.insert(outcome.threads.begin(), outcome.threads.end());
    }
    // One more request ends after all the others on the same thread, so any
    // second onDone of theirs would have come by now.
    server->route("/last", Response::text("last"));
    const Outcome last = fetch(requestFor(server->url("/last")));
    threads.insert(last.threads.begin(), last.threads.end());
    for (const auto& watch : watches) EXPECT_EQ(watch->outcome().dones, 1);
    EXPECT_EQ(threads.size(), 1u);
    EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
  }
}

TEST(EventThread, AHandlerMayStartTheNextRequest) {
  auto server = startServer();
  ASSERT_TRUE(server);
  server->route("/manifest", Response::text(server->url("/package")));
  server->route("/package", Response::text("package"));
  // The check's answer names the package, fetched from within onDone.
  struct Chain {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Outcome> package;
  };
  auto chain = std::make_shared<Chain>();
  auto manifest = std::make_shared<std::string>();
  Handlers first;
  first.onHead = [](const ResponseHead&) { return true; };
  first.onChunk = [manifest](std::span<const std::uint8_t> piece) {
    manifest->append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  };
  first.onDone = [chain, manifest](std::expected<ResponseHead, Error>) {
    Handlers second;
    auto body = std::make_shared<std::string>();
    second.onChunk = [body](std::span<const std::uint8_t> piece) {
      body->append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return true;
    };
    second.onDone = [chain, body](std::expected<ResponseHead, Error> result) {
      const std::lock_guard lock(chain->mutex);
      chain->package = Outcome{std::move(result), 0, std::nullopt, *body, 1, {}};
      chain->done.notify_all();
    };
    get(requestFor(*manifest), std::move(second));
  };
  get(requestFor(server->url("/manifest")), std::move(first));
  std::unique_lock lock(chain->mutex);
  ASSERT_TRUE(chain->done.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return chain->package.has_value(); }));
  ASSERT_TRUE(chain->package->result && chain->package->result->has_value());
  EXPECT_EQ(chain->package->body, "package");
}

TEST(EventThread, TheProcessExitsWhileATransferWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto server = startServer();
        Response late = Response::text("late");
        late.delay = std::chrono::minutes(5);
        server->route("/late", late);
        Watch watch(requestFor(server->url("/late")));
        if (!server->waitForRequests(1, std::chrono::seconds(30))) std::_Exit(3);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vaelt::http::testing
