// Fatal failures and the end of the process; the report they write is the
// run time's.
#pragma once

#include <source_location>
#include <string_view>

#include "runtime/report.hpp"

namespace vaelt::desktop {

// Exit status of every start-up failure and every other fatal failure.
inline constexpr int kFatalExitStatus = 101;

// Ends the process at once with `status`, without running destructors of
// objects that other threads may still use. Buffered output is flushed first.
[[noreturn]] void exitProcess(int status) noexcept;

// A fatal failure: the report, then the end of the process with status 101.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current()) noexcept;

}  // namespace vaelt::desktop
