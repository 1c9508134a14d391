// What the client's handlers saw of one request, in a test process that
// trusts the loopback server's certificates.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "lib/http/client.hpp"
#include "support/https/loopback.hpp"

namespace vaelt::http::testing {

namespace server = testing_support::https;
using server::closedPort;
using server::startServer;
using server::startTlsServer;

struct Outcome {
  std::optional<std::expected<ResponseHead, Error>> result;
  int heads = 0;  // onHead calls
  std::optional<ResponseHead> head;
  std::string body;
  int dones = 0;                      // onDone calls
  std::set<std::thread::id> threads;  // where the handlers ran
};

inline Request requestFor(std::string url) {
  Request request;
  request.url = std::move(url);
  request.userAgent = "vaelt-test/1.0";
  return request;
}

// One request in flight. The handlers share what they record with this
// object, so a request that outlives it stays harmless.
class Watch {
 public:
  explicit Watch(Request request, bool readBody = true) : state_(std::make_shared<State>()) {
    Handlers handlers;
    handlers.onHead = [state = state_, readBody](const ResponseHead& head) {
      const std::lock_guard lock(state->mutex);
      state->seen.threads.insert(std::this_thread::get_id());
      ++state->seen.heads;
      state->seen.head = head;
      return readBody;
    };
    handlers.onChunk = [state = state_](std::span<const std::uint8_t> piece) {
      const std::lock_guard lock(state->mutex);
      state->seen.threads.insert(std::this_thread::get_id());
      state->seen.body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
      return !state->refuseChunks;
    };
    handlers.onDone = [state = state_](std::expected<ResponseHead, Error> result) {
      const std::lock_guard lock(state->mutex);
      state->seen.threads.insert(std::this_thread::get_id());
      ++state->seen.dones;
      state->seen.result = std::move(result);
      state->done.notify_all();
    };
    get(std::move(request), std::move(handlers));
  }

  // Makes onChunk refuse every piece from now on.
  void refuseChunks() {
    const std::lock_guard lock(state_->mutex);
    state_->refuseChunks = true;
  }

  // Waits for onDone.
  bool wait(std::chrono::seconds limit = std::chrono::seconds(60)) const {
    std::unique_lock lock(state_->mutex);
    return state_->done.wait_for(lock, limit, [&] { return state_->seen.dones > 0; });
  }

  Outcome outcome() const {
    const std::lock_guard lock(state_->mutex);
    return state_->seen;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    bool refuseChunks = false;
    Outcome seen;
  };
  std::shared_ptr<State> state_;
};

// Runs one request to its end.
inline Outcome fetch(Request request, bool readBody = true) {
  Watch watch(std::move(request), readBody);
  EXPECT_TRUE(watch.wait()) << "onDone did not come";
  return watch.outcome();
}

// The error's text, or a note that there was none.
inline std::string errorText(const Outcome& outcome) {
  if (!outcome.result) return "(no outcome)";
  if (outcome.result->has_value()) return "(no error)";
  return outcome.result->error().text();
}

}  // namespace vaelt::http::testing
