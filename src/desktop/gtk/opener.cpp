#include <gio/gio.h>

#include <filesystem>
#include <system_error>

#include "desktop/shell.hpp"
#include "desktop/shell_handle.hpp"
#include "desktop/start_state.hpp"

namespace vaelt::desktop {
namespace {

// Hands addresses to the handler the user's desktop has registered for them
// (through the desktop's MIME and scheme associations), never through a
// command line: the address stays one argument whatever it holds.
class GioOpener final : public Facility, public Opener {
 public:
  std::string_view name() const override { return "opener"; }
  std::expected<void, std::string> initialize(const json::Value& /*settings*/) override {
    return {};
  }

  std::expected<void, std::string> openUrl(std::string_view address) const override {
    std::string target(address);
    // The path of an existing folder is shown in the file manager.
    std::error_code ignored;
    if (!target.empty() && target.front() == '/' &&
        std::filesystem::is_directory(target, ignored)) {
      GError* error = nullptr;
      char* uri = g_filename_to_uri(target.c_str(), nullptr, &error);
      if (uri == nullptr) return std::unexpected(takeMessage(error));
      target = uri;
      g_free(uri);
    }
    // The handler starts with the environment the program was started with.
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : ownVariables()) {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
    GError* error = nullptr;
    const gboolean launched = g_app_info_launch_default_for_uri(target.c_str(), context, &error);
    g_object_unref(context);
    if (launched == FALSE) return std::unexpected(takeMessage(error));
    return {};
  }

 private:
  static std::string takeMessage(GError* error) {
    std::string message =
        error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
  }
};

}  // namespace

std::unique_ptr<Facility> makeOpenerFacility() { return std::make_unique<GioOpener>(); }

}  // namespace vaelt::desktop
