// A request of the update road whose answer a worker decides. The HTTP
// client's event thread drives every transfer and must neither block nor
// throw: it only gathers the answer into the road, and the worker it hands
// the outcome to decides what the answer means and carries on.
#pragma once

#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "lib/http/client.hpp"
#include "update/exception_failure.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

// Hands `work` to a worker of the run time. Meant for the HTTP client's
// event thread: nothing leaves this call. When no worker takes `work` (no
// thread can be started for it, or no memory to hand it over), it never
// runs and `failed` gets that step's failure instead, at once on the
// calling thread; `failed` itself must not throw (if it does, that is
// dropped).
template <class Work, class Failed>
void spawnOrFail(Work&& work, Failed&& failed) noexcept;

// The shape of one run of a road (the check, the download) that sends
// requests and hands its `Outcome` to whoever asked, once. `Road` derives
// from it and supplies what differs:
//   bool takesBody(const http::ResponseHead&)   the final head: whether its body is wanted
//   bool keeps(std::span<const std::uint8_t>)   a piece of the body: false if it cannot be kept
//   void decide(const std::expected<http::ResponseHead, http::Error>&)
//                                               on a worker: what the answer means
// The first two run on the client's event thread, and must not throw.
// A road made with make_shared lives as long as one of its requests does.
template <class Road, class Outcome>
class RoadRequest : public std::enable_shared_from_this<Road> {
 public:
  // Takes nothing that can fail to be taken, so `done` is still the
  // caller's when making the road fails.
  explicit RoadRequest(std::function<void(Outcome)> done) noexcept : done_(std::move(done)) {}

  // Runs one step of the road. An exception in it (memory that ran out,
  // say) ends the road with its failure (failureOfException), instead of
  // ending the program.
  template <class Step>
  void guarded(Step step) {
    try {
      step();
    } catch (...) {
      // Thrown by whoever was given the outcome: not the road's to report.
      if (!done_) throw;
      road().finish(std::unexpected(failureOfException(std::current_exception())));
    }
  }

  // The last step: the outcome goes to whoever asked, and nothing of the
  // road is touched after it.
  void finish(Outcome outcome) {
    auto done = std::move(done_);
    done_ = nullptr;
    done(std::move(outcome));
  }

 protected:
  // Sends `request`: its head and body come to the road on the client's
  // event thread, then its outcome to `decide` on a worker.
  void send(http::Request request) {
    std::shared_ptr<Road> self = this->shared_from_this();
    http::get(
        std::move(request),
        http::Handlers{
            .onHead = [self](const http::ResponseHead& head) { return self->takesBody(head); },
            .onChunk = [self](std::span<const std::uint8_t> bytes) { return self->keeps(bytes); },
            // What the answer means, and whatever comes next, are work for
            // a worker, not for the thread that drives every transfer.
            .onDone =
                [self](std::expected<http::ResponseHead, http::Error> result) {
                  auto decide = [self, result = std::move(result)] {
                    self->guarded([&] { self->decide(result); });
                  };
                  spawnOrFail(std::move(decide), [self](UpdaterError failure) {
                    if (self->done_) self->road().finish(std::unexpected(std::move(failure)));
                  });
                },
        });
  }

 private:
  Road& road() { return static_cast<Road&>(*this); }

  std::function<void(Outcome)> done_;
};

namespace detail {
// None when a worker took `work`; else why none did (`work` is dropped).
std::optional<UpdaterError> spawnFailure(std::function<void()> work);
// failureOfException, or out of memory when even that cannot be made.
UpdaterError failureOfCurrentException() noexcept;
}  // namespace detail

template <class Work, class Failed>
void spawnOrFail(Work&& work, Failed&& failed) noexcept {
  std::optional<UpdaterError> failure;
  try {
    // Made in here: wrapping `work` may need memory of its own.
    failure = detail::spawnFailure(std::function<void()>(std::forward<Work>(work)));
  } catch (...) {
    failure = detail::failureOfCurrentException();
  }
  if (!failure) return;
  try {
    std::forward<Failed>(failed)(std::move(*failure));
  } catch (...) {
  }
}

}  // namespace vaelt::update
