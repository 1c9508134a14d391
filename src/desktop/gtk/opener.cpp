#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "desktop/shell.hpp"
#include "desktop/shell_handle.hpp"
#include "desktop/start_state.hpp"
#include "runtime/runtime.hpp"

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

  // The handler is found and started on the run time's pool for blocking
  // calls: with the setup below the toolkit forks this whole process to
  // start it, which stalls the thread that forks (the window's, were it
  // called there) for as long as copying the process takes. Starting the
  // handler by hand instead, sharing memory until exec, would mean reading
  // its desktop entry and expanding its command line as the toolkit does.
  void openUrl(std::string_view address, Done done) const override {
    auto outcome = std::make_shared<std::expected<void, std::string>>();
    runtime::Runtime::global().runBlockingThen(
        [outcome, target = std::string(address)] { *outcome = open(target); },
        [outcome, done = std::move(done)](std::expected<void, runtime::BlockingFailure> ran) {
          if (!ran) return done(std::unexpected(std::string(runtime::describe(ran.error()))));
          done(std::move(*outcome));
        });
  }

 private:
  static std::expected<void, std::string> open(std::string target) {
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
    GError* error = nullptr;
    if (launchDefault(target.c_str(), &error) == FALSE) return std::unexpected(takeMessage(error));
    return {};
  }

  // Starts the handler the desktop has for `uri` (its scheme's, else its
  // file type's) as the program was started: with the environment, the
  // signals and the limit on open files it was given, not those it set for
  // itself. The toolkit's own default launch would start it through the
  // system's spawn call, which leaves a signal of the C library ignored in
  // the new process, puts SIGHUP back to its default even under nohup and
  // cannot give back the limit or the mask; a setup function has it forked
  // instead.
  static gboolean launchDefault(const char* uri, GError** error) {
    GAppInfo* app = nullptr;
    if (char* scheme = g_uri_parse_scheme(uri)) {
      if (scheme[0] != '\0') app = g_app_info_get_default_for_uri_scheme(scheme);
      g_free(scheme);
    }
    if (app == nullptr) {
      GFile* file = g_file_new_for_uri(uri);
      app = g_file_query_default_handler(file, nullptr, error);
      g_object_unref(file);
      if (app == nullptr) return FALSE;
    }
    GAppLaunchContext* context = g_app_launch_context_new();
    for (const std::string& name : ownVariables()) {
      g_app_launch_context_unsetenv(context, name.c_str());
    }
    GList uris{.data = const_cast<char*>(uri), .next = nullptr, .prev = nullptr};
    const gboolean launched =
        G_IS_DESKTOP_APP_INFO(app)
            ? g_desktop_app_info_launch_uris_as_manager(
                  G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH,
                  [](gpointer) { restoreStartState(); }, nullptr, nullptr, nullptr, error)
            : g_app_info_launch_uris(app, &uris, context, error);
    g_object_unref(context);
    g_object_unref(app);
    return launched;
  }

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
