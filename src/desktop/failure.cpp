#include "desktop/failure.hpp"

#include <cstdio>
#include <cstdlib>

#include "runtime/durable_work.hpp"

namespace vaelt::desktop {

void exitProcess(int status) noexcept {
  (void)runtime::waitForDurableWork(kDurableWorkPatience);
  std::fflush(nullptr);
  std::_Exit(status);
}

void fatal(std::string_view message, std::source_location where) noexcept {
  runtime::reportFailure(message, where);
  exitProcess(kFatalExitStatus);
}

}  // namespace vaelt::desktop
