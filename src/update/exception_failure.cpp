/*
 * Turns a captured exception into an IoFailure by rethrowing it and catching it by type, most
 * specific first.
 */
#include "update/exception_failure.hpp"

#include <cerrno>
#include <new>
#include <system_error>

#include "lib/io/os_error.hpp"

namespace vaelt::update {

UpdaterError failureOfException(const std::exception_ptr& thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    return error::IoFailure{io::Error::fromErrno(ENOMEM)};
  } catch (const std::system_error& failure) {
    const auto& category = failure.code().category();
    // Only these two categories carry errno values; any other category's number would be misread
    // as one, so its text is kept instead.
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

}  // namespace vaelt::update
