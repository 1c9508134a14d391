// An exception thrown on the update road, as the updater error the task
// prints: running out of memory or any other unforeseen failure while
// checking, downloading or installing ends that step, never the program.
#pragma once

#include <exception>

#include "update/updater_error.hpp"

namespace vaelt::update {

// IoFailure: an allocation that failed is the system's "out of memory"
// error (ENOMEM), a system error keeps its error number, anything else is
// an I/O error with the exception's own text.
UpdaterError failureOfException(const std::exception_ptr& thrown);

}  // namespace vaelt::update
