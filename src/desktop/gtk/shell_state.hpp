// The shell's state behind its handles, and the records of its windows.
// Toolkit types appear here and in the files of this folder only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_context.hpp"
#include "desktop/app.hpp"
#include "desktop/shell_handle.hpp"
#include "desktop/window_options.hpp"

namespace vaelt::desktop {

// The program's own scheme, through which the shell serves the asset table.
// Pages of this scheme are local to the command gate; every other page is
// remote.
inline constexpr std::string_view kAssetScheme = "vaelt";

class ShellState;

struct WindowRecord {
  ShellState* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  NavigationHook onNavigation;
  NewWindowHook onNewWindow;
  // The address of a new-window request that the hook allowed when it was
  // decided as a policy; the web view asks for the window right after.
  std::string allowedNewWindow;
};

// What the shell tells an observer (the test builds' control channel). All
// calls come on the main thread.
class ShellEvents {
 public:
  virtual ~ShellEvents() = default;
  virtual void ready() {}
  virtual void navigation(std::string_view /*url*/, bool /*allowed*/) {}
  virtual void newWindow(std::string_view /*url*/, NewWindowResponse /*response*/) {}
  virtual void loadFinished(std::string_view /*label*/, std::string_view /*url*/) {}
  virtual void dialogShown(GtkWidget* /*dialog*/) {}
};

// Null unless a test build has set one.
ShellEvents* shellEvents();
void setShellEvents(ShellEvents* events);

// The shell that was built last; null before. Main thread only.
ShellState* activeShell();

// Whether the calling thread runs the toolkit's event loop.
bool onMainThread();
void markMainThread();

// Queues `work` for the main thread's loop, also before the loop runs; it
// never runs on the calling thread. Once the loop has ended (see
// endMainThreadWork), nothing is queued and the call gives false; work still
// queued then is not run, and its `dropped` is called instead.
bool postToMainThread(std::function<void()> work, std::function<void()> dropped);

// Runs `work` on the main thread and waits for it; at once when called
// there. Once the loop has ended, `work` is dropped and the call returns.
void runOnMainThread(const std::function<void()>& work);

// Marks the main thread's loop as ended for good: called when it returns.
void endMainThreadWork();

class ShellState final : public Services, public std::enable_shared_from_this<ShellState> {
 public:
  ShellState(config::AppContext context, WebKitWebContext* web);
  ~ShellState() override;

  // Services, usable from any thread.
  const config::AppContext& context() const override { return context_; }
  const Opener& opener() const override;
  std::expected<std::filesystem::path, std::string> appConfigDir() const override;
  const Facility* facility(std::string_view name) const override;
  void cleanUpBeforeExit() const override;
  [[noreturn]] void restart() const override;

  // Main thread only, from here on.
  ShellHandle handle() { return ShellHandle(shared_from_this()); }
  std::expected<void, ShellError> registerFacility(std::unique_ptr<Facility> facility);
  std::expected<void, ShellError> buildWindow(WindowOptions options);
  WindowRecord* window(std::string_view label);

  void setSetupHook(SetupHook hook) { setup_ = std::move(hook); }
  // Creates the configured windows and calls the setup hook.
  void whenLoopReady();
  bool restartRequested() const { return restartRequested_.load(); }

  // The navigation hook, then the facilities' checks in order of registration.
  bool decideNavigation(WindowRecord& record, const url::Url& target);
  NewWindowResponse decideNewWindow(WindowRecord& record, const url::Url& target,
                                    WindowFeatures features);

  // The command gate's lock: held while a command is resolved.
  std::mutex& permissionLock() const { return permissionMutex_; }

 private:
  void destroyWindows();
  void forget(WindowRecord* record);
  friend void onWindowDestroyed(GtkWidget*, gpointer);

  config::AppContext context_;
  WebKitWebContext* web_;
  mutable std::shared_mutex facilitiesMutex_;
  std::vector<std::unique_ptr<Facility>> facilities_;
  std::map<std::string, std::unique_ptr<WindowRecord>, std::less<>> windows_;
  mutable std::mutex permissionMutex_;
  mutable std::atomic<bool> restartRequested_{false};
  // Set by the pre-exit clean-up: closing the windows then does not end the
  // event loop, since the process is about to end another way.
  bool cleaningUp_ = false;
  SetupHook setup_;
};

// Adds the command bridge to a window's pages: the page's invoke function,
// the relay that runs in a script world of its own and tags each command with
// its document's address, and the handler that answers it after the gate.
void installCommandBridge(WebKitUserContentManager* content, WindowRecord& record);

// Serves the asset table under kAssetScheme, marked local so that remote
// pages can neither load nor fetch it.
void registerAssetScheme(WebKitWebContext* web, ShellState& shell);

}  // namespace vaelt::desktop
