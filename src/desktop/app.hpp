// The running application as the setup hook sees it.
#pragma once

#include <expected>
#include <functional>
#include <memory>

#include "desktop/facility.hpp"
#include "desktop/shell_error.hpp"
#include "desktop/shell_handle.hpp"
#include "desktop/window_options.hpp"

namespace vaelt::desktop {

class App {
 public:
  virtual ~App() = default;

  virtual const config::AppContext& context() const = 0;

  // A handle that may be moved to and used from any thread.
  virtual ShellHandle handle() const = 0;

  // Initialises the facility with its plugin settings and adds it after the
  // facilities registered before it; from then on every handle reaches it.
  virtual std::expected<void, ShellError> registerFacility(std::unique_ptr<Facility> facility) = 0;

  // Creates the window and its web view on the main thread and starts loading
  // the address; the shell keeps both alive. Fails on a label in use.
  virtual std::expected<void, ShellError> buildWindow(WindowOptions options) = 0;
};

// Called once, on the main thread, when the event loop is ready; an error
// ends the process with status 101.
using SetupHook = std::function<std::expected<void, ShellError>(App&)>;

}  // namespace vaelt::desktop
