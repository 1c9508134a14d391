// The program's view of the running desktop shell: what its own code (the
// setup hook, the window rules, background tasks) may ask of it. Free of any
// toolkit header, so code that uses it can be tested without a display.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace vaelt::config {
struct AppContext;
}

namespace vaelt::desktop {

// Hands an address to the system's default handler (the user's browser, mail
// client, ...). The error is a printable text.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::expected<void, std::string> openUrl(std::string_view address) const = 0;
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

 private:
  std::shared_ptr<const Services> services_;
};

}  // namespace vaelt::desktop
