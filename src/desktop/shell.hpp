// The desktop shell on the windowing toolkit and the web engine. This header
// is free of toolkit types; the implementation is the only code that
// includes them.
#pragma once

#include <expected>
#include <memory>

#include "desktop/builder.hpp"
#include "desktop/facility.hpp"
#include "desktop/shell_error.hpp"

namespace vaelt::config {
struct AppContext;
}

namespace vaelt::desktop {

class ShellState;

// The built shell: the toolkit started, the facilities initialised, the
// application context owned.
class Shell {
 public:
  // Starts the toolkit (which needs a display), makes the web engine's
  // context with the per-user data folder and the program's asset scheme,
  // and initialises the builder's facilities in order.
  static std::expected<Shell, ShellError> build(Builder builder, config::AppContext context);

  Shell(Shell&&) noexcept;
  Shell& operator=(Shell&&) noexcept;
  ~Shell();

  // Runs the event loop on the calling (main) thread. When the loop is
  // ready, creates every configured window whose create flag is set, then
  // calls the setup hook once. Ends the process: with status 0 when the last
  // window has closed, with 101 after a fatal failure.
  [[noreturn]] void run();

 private:
  explicit Shell(std::shared_ptr<ShellState> state);
  std::shared_ptr<ShellState> state_;
};

// Opens addresses with the system's default handler; adds no page script.
std::unique_ptr<Facility> makeOpenerFacility();

// Shows two-button questions; replaces the pages' alert and confirm by
// requests of "plugin:dialog|message" and "plugin:dialog|confirm".
std::unique_ptr<Facility> makeDialogFacility();

}  // namespace vaelt::desktop
