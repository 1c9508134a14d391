// The program's view of the running desktop shell: what its own code (the
// setup hook, the window rules, background tasks) may ask of it. Free of any
// toolkit header, so code that uses it can be tested without a display.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/process.hpp"

namespace vaelt::config {
struct AppContext;
}

namespace vaelt::desktop {

class Facility;

// Hands an address to the system's default handler (the user's browser, mail
// client, ...) without holding up its caller, which may be the window's
// thread: finding and starting the handler can take long. `done` hears how
// it went, on whichever thread that was known; the error is a printable text.
class Opener {
 public:
  using Done = std::function<void(std::expected<void, std::string>)>;
  virtual ~Opener() = default;
  virtual void openUrl(std::string_view address, Done done) const = 0;
};

// What a running application offers through its handles. The shell implements
// it; tests may implement it to drive the program's rules without a window.
class Services {
 public:
  virtual ~Services() = default;
  virtual const config::AppContext& context() const = 0;
  virtual const Opener& opener() const = 0;
  // The per-user configuration folder; the error text is "unknown path" when
  // the folder cannot be resolved.
  virtual std::expected<std::filesystem::path, std::string> appConfigDir() const = 0;

  // A registered facility by name; null when none is registered under it.
  virtual const Facility* facility(std::string_view /*name*/) const { return nullptr; }

  // Releases what the shell holds for its windows and web views before the
  // process ends without going back through the event loop.
  virtual void cleanUpBeforeExit() const {}

  // Starts the program again with the same arguments and ends this process
  // with status 0. Never returns.
  [[noreturn]] virtual void restart() const {
    cleanUpBeforeExit();
    relaunchAndExit();
  }
};

// Cheap to copy, usable from any thread.
class ShellHandle {
 public:
  explicit ShellHandle(std::shared_ptr<const Services> services) : services_(std::move(services)) {}

  const config::AppContext& context() const { return services_->context(); }
  const Opener& opener() const { return services_->opener(); }
  std::expected<std::filesystem::path, std::string> appConfigDir() const {
    return services_->appConfigDir();
  }

  const Facility* facility(std::string_view name) const { return services_->facility(name); }
  // The facility under `name` when it is a T, else null.
  template <class T>
  const T* facilityAs(std::string_view name) const {
    return dynamic_cast<const T*>(services_->facility(name));
  }

  void cleanUpBeforeExit() const { services_->cleanUpBeforeExit(); }
  [[noreturn]] void restart() const {
    services_->restart();
    std::unreachable();  // an override may not return either
  }

 private:
  std::shared_ptr<const Services> services_;
};

}  // namespace vaelt::desktop
