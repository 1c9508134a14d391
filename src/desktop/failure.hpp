// Fatal failures and the end of the process; the report they write is the
// run time's.
#pragma once

#include <chrono>
#include <source_location>
#include <string_view>

#include "runtime/report.hpp"

namespace vaelt::desktop {

// Exit status of every start-up failure and every other fatal failure.
inline constexpr int kFatalExitStatus = 101;

// How long the end of the process waits for durable work still running (a
// record on its way to the disk): far beyond an ordinary write and its sync
// on a busy disk, yet a disk that stopped answering cannot keep the process
// from ending. What is cut short is left whole in its old state.
inline constexpr std::chrono::milliseconds kDurableWorkPatience{5000};

// Ends the process with `status`, without running destructors of objects
// that other threads may still use. Durable work queued before gets its
// chance to end first (kDurableWorkPatience), then buffered output is
// flushed.
[[noreturn]] void exitProcess(int status) noexcept;

// A fatal failure: the report, then the end of the process with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace vaelt::desktop
