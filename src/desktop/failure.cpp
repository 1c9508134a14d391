#include "desktop/failure.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "lib/io/error_line.hpp"
#include "runtime/durable_work.hpp"

namespace vaelt::desktop {
namespace {

constexpr std::chrono::milliseconds kLastLinesPatience{100};

}  // namespace

void exitProcess(int status) noexcept {
  (void)runtime::waitForDurableWork(kDurableWorkPatience);
  // Failure lines still queued get a bounded time to go out: a standard
  // error that takes nothing must not hold the end.
  io::finishErrorLines(kLastLinesPatience);
  std::fflush(nullptr);
  std::_Exit(status);
}

void fatal(std::string_view message, std::source_location where) noexcept {
  runtime::reportFailure(message, where);
  exitProcess(kFatalExitStatus);
}

}  // namespace vaelt::desktop
