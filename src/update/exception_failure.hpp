// An exception thrown on the update road, as the updater error the task
// prints: running out of memory or any other unforeseen failure while
// checking, downloading or installing ends that step, never the program.
#pragma once

#include <exception>
#include <functional>

#include "update/updater_error.hpp"

namespace vaelt::update {

// IoFailure: an allocation that failed is the system's "out of memory"
// error (ENOMEM), a system error keeps its error number, anything else is
// an I/O error with the exception's own text.
UpdaterError failureOfException(const std::exception_ptr& thrown);

// Hands `work` to a worker of the run time from the HTTP client's thread,
// which drives every transfer and must not throw: when no worker can be given
// it, `failed` gets that step's failure instead.
void spawnOrFail(std::function<void()> work,
                 const std::function<void(UpdaterError)>& failed) noexcept;

}  // namespace vaelt::update
