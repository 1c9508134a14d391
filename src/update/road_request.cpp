/*
 * Holds the non-inline helpers of spawnOrFail. One hands work to the global run time's workers and
 * turns a refused spawn's error code into an I/O failure; the other maps the exception in flight
 * to an updater failure.
 */
#include "update/road_request.hpp"

#include <cerrno>
#include <utility>

#include "lib/io/os_error.hpp"
#include "runtime/runtime.hpp"

namespace vaelt::update::detail {

std::optional<UpdaterError> spawnFailure(std::function<void()> work) {
  auto spawned = runtime::Runtime::global().trySpawn(std::move(work));
  if (spawned) return std::nullopt;
  return error::IoFailure{io::Error::fromErrno(spawned.error().code)};
}

UpdaterError failureOfCurrentException() noexcept {
  try {
    return failureOfException(std::current_exception());
  } catch (...) {
    return error::IoFailure{io::Error::fromErrno(ENOMEM)};
  }
}

}  // namespace vaelt::update::detail
