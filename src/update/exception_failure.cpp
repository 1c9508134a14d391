#include "update/exception_failure.hpp"

#include <cerrno>
#include <new>
#include <system_error>
#include <utility>

#include "lib/io/os_error.hpp"
#include "runtime/runtime.hpp"

namespace vaelt::update {

UpdaterError failureOfException(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return error::IoFailure{io::Error::fromErrno(ENOMEM)};
  } catch (const std::system_error& failure) {
    const auto& category = failure.code().category();
    if (category == std::generic_category() || category == std::system_category()) {
      return error::IoFailure{io::Error::fromErrno(failure.code().value())};
    }
    return error::IoFailure{io::Error::withMessage(failure.what())};
  } catch (const std::exception& failure) {
    return error::IoFailure{io::Error::withMessage(failure.what())};
  } catch (...) {
    return error::IoFailure{io::Error::withMessage("unknown exception")};
  }
}

namespace detail {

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

}  // namespace detail
}  // namespace vaelt::update
