// An exception thrown on the update road, as the updater error the task
// prints: running out of memory or any other unforeseen failure while
// checking, downloading or installing ends that step, never the program.
#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "update/updater_error.hpp"

namespace vaelt::update {

// IoFailure: an allocation that failed is the system's "out of memory"
// error (ENOMEM), a system error keeps its error number, anything else is
// an I/O error with the exception's own text.
UpdaterError failureOfException(const std::exception_ptr& thrown);

// Hands `work` to a worker of the run time. Meant for the HTTP client's
// event thread, which drives every transfer and must not throw: nothing
// leaves this call. When no worker takes `work` (no thread can be started
// for it, or no memory to hand it over), it never runs and `failed` gets
// that step's failure instead, at once on the calling thread; `failed`
// itself must not throw (if it does, that is dropped).
template <class Work, class Failed>
void spawnOrFail(Work&& work, Failed&& failed) noexcept;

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
