// Every transfer runs on the client's one event thread: many requests wait
// at once without a thread each.
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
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

// A handler that throws, whatever it throws, ends its own transfer with a
// failure (the piece it was given not taken) or, from onDone, is dropped;
// the event thread serves the next request as before.
TEST(EventThread, AHandlerThatThrowsAnythingEndsOnlyItsOwnTransfer) {
  auto server = startServer();
  ASSERT_TRUE(server);
  const std::uint64_t length = 1024 * 1024;  // many pieces
  server->route("/pkg", Response::stream(length, server::patternSource(length)));
  server->route("/next", Response::text("next"));
  enum class Where { Head, Chunk, Done };
  const std::pair<const char*, std::function<void()>> throws[] = {
      {"an int", [] { throw 7; }},
      {"a runtime_error", [] { throw std::runtime_error("handler"); }},
      {"a bad_alloc", [] { throw std::bad_alloc(); }},
  };
  struct Seen {
    std::mutex mutex;
    std::condition_variable changed;
    int heads = 0;
    int chunks = 0;
    int dones = 0;
    std::optional<std::expected<ResponseHead, Error>> result;
  };
  for (const Where where : {Where::Head, Where::Chunk, Where::Done}) {
    for (const auto& [name, thrower] : throws) {
      SCOPED_TRACE(std::string(name) + " from " +
                   (where == Where::Head    ? "onHead"
                    : where == Where::Chunk ? "onChunk"
                                            : "onDone"));
      auto seen = std::make_shared<Seen>();
      Handlers handlers;
      handlers.onHead = [seen, where, thrower](const ResponseHead&) {
        ++seen->heads;
        if (where == Where::Head) thrower();
        return true;
      };
      handlers.onChunk = [seen, where, thrower](std::span<const std::uint8_t>) {
        ++seen->chunks;
        if (where == Where::Chunk) thrower();
        return true;
      };
      handlers.onDone = [seen, where, thrower](std::expected<ResponseHead, Error> result) {
        {
          const std::lock_guard lock(seen->mutex);
          ++seen->dones;
          seen->result = std::move(result);
        }
        seen->changed.notify_all();
        if (where == Where::Done) thrower();
      };
      get(requestFor(server->url("/pkg")), std::move(handlers));
      {
        std::unique_lock lock(seen->mutex);
        ASSERT_TRUE(seen->changed.wait_for(lock, std::chrono::seconds(60),
                                           [&] { return seen->dones > 0; }));
      }
      // The next request is served as before, and so no second onDone can
      // still be on its way.
      const Outcome next = fetch(requestFor(server->url("/next")));
      ASSERT_TRUE(next.result && next.result->has_value()) << errorText(next);
      EXPECT_EQ(next.body, "next");

      const std::lock_guard lock(seen->mutex);
      EXPECT_EQ(seen->dones, 1);
      EXPECT_EQ(seen->heads, 1);
      ASSERT_TRUE(seen->result);
      switch (where) {
        case Where::Head:
          EXPECT_EQ(seen->chunks, 0);
          ASSERT_FALSE(seen->result->has_value());
          EXPECT_EQ(seen->result->error().text(),
                    "error sending request for url (" + server->url("/pkg") + ")");
          break;
        case Where::Chunk:
          // The piece was not taken: the transfer ends there.
          EXPECT_EQ(seen->chunks, 1);
          ASSERT_FALSE(seen->result->has_value());
          EXPECT_EQ(seen->result->error().text(),
                    "request or response body error for url (" + server->url("/pkg") + ")");
          break;
        case Where::Done:
          EXPECT_TRUE(seen->result->has_value());
          EXPECT_GT(seen->chunks, 1);
          break;
      }
    }
  }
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
