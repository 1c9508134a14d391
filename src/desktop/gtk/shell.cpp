/*
 * Builds and runs the GTK and WebKit side of the shell. Shell::build marks the main thread, sets
 * the engine's environment, starts the toolkit, makes the web context and registers facilities;
 * Shell::run queues whenLoopReady, runs the loop, then either relaunches or exits. Each window's
 * WindowRecord is owned by ShellState's map, and its raw pointer is the data of the view's signal
 * handlers, which route navigation and new-window requests through decideNavigation and
 * decideNewWindow. Other threads reach the main thread through a mutex-guarded queue whose items
 * are settled once: run by the idle callback, or dropped by endMainThreadWork.
 */
#include "desktop/shell.hpp"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <thread>
#include <variant>

#include "desktop/failure.hpp"
#include "desktop/gtk/engine_settings.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "desktop/process.hpp"
#include "desktop/test_hooks.hpp"
#include "desktop/user_folders.hpp"

namespace vaelt::desktop {
namespace {

using test_hooks::reachedStartupPhase;
using test_hooks::StartupPhase;

// Atomic, so setShellEvents on one thread and shellEvents on another need no lock.
std::atomic<ShellEvents*> observer{nullptr};
// Set by Shell::build; not an owner, since the Shell it returns holds the state.
ShellState* builtShell = nullptr;
// A default thread id matches no thread, so onMainThread is false everywhere until markMainThread
// runs.
std::thread::id mainThreadId;

// Rounds to the nearest whole pixel, halves away from zero: 799.5 gives 800, 0.4 gives 0.
int pixels(double logical) { return static_cast<int>(std::lround(logical)); }

// The web view's per-user data (storage, cookies) and cache folders, named
// after the application's identifier. When a folder cannot be resolved the
// engine keeps its own default.
WebKitWebContext* makeWebContext(const config::AppConfig& config) {
  const EnvironmentReader env = processEnvironment();
  const auto data = userDataHome(env);
  const auto cache = userCacheHome(env);
  // An unresolved folder leaves an empty string, and nullptr is passed for it below, so the engine
  // uses its own default folder.
  const std::string dataDir = data ? (*data / config.identifier).string() : std::string();
  const std::string cacheDir = cache ? (*cache / config.identifier).string() : std::string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data ? dataDir.c_str() : nullptr, "base-cache-directory",
      cache ? cacheDir.c_str() : nullptr, nullptr);
  // The engine keeps cookies in memory unless told where to store them; the
  // user's sign-in to the service would end with every run.
  if (data) {
    // The cookie file sits inside the data folder the manager was given, so it only exists when
    // that folder resolved.
    const std::string cookies = (*data / config.identifier / "cookies.sqlite").string();
    webkit_cookie_manager_set_persistent_storage(
        webkit_website_data_manager_get_cookie_manager(manager), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The unary plus turns the capture-less lambda into a plain function pointer that G_CALLBACK can
  // cast.
  g_signal_connect(web, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext*, gpointer) {
                     reachedStartupPhase(StartupPhase::WebProcessUp);
                   }),
                   nullptr);
  // Applied while the context has no view yet, as applyEngineSettings requires.
  applyEngineSettings(web);
  return web;
}

// The window icon from the context's RGBA pixels (not premultiplied).
GdkPixbuf* iconPixbuf(const config::RgbaImage& image) {
  const auto width = static_cast<int>(image.width);
  const auto height = static_cast<int>(image.height);
  // An empty image gives no icon, and the window keeps the toolkit's default.
  if (width <= 0 || height <= 0) return nullptr;
  // Four bytes per pixel: a 32×32 icon needs 4096 bytes. Shorter pixel data gives no icon; any
  // bytes past `size` are ignored.
  const auto size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
  if (image.pixels.size() < size) return nullptr;
  // g_bytes_new copies the pixels, so the pixbuf does not depend on `image` outliving it; the
  // caller owns the returned pixbuf.
  GBytes* bytes = g_bytes_new(image.pixels.data(), size);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The options of a configured window that the shell opens by itself.
std::expected<WindowOptions, ShellError> optionsOfEntry(const config::WindowEntry& entry) {
  std::string address;
  if (const auto* external = std::get_if<config::WindowUrl::External>(&entry.url.kind)) {
    address = external->url.href();
  } else if (const auto* custom = std::get_if<config::WindowUrl::CustomProtocol>(&entry.url.kind)) {
    address = custom->url.href();
  } else {
    const auto& app = std::get<config::WindowUrl::App>(entry.url.kind);
    address = std::string(kAssetScheme) + "://localhost/" + app.path.generic_string();
  }
  // Every kind is parsed again here, so a bad address fails the same way and the error names it.
  auto parsed = url::Url::parse(address);
  if (!parsed) {
    return std::unexpected(ShellError::windowCreation(
        entry.label,
        "its address " + address + " is no URL: " + std::string(url::describe(parsed.error()))));
  }
  WindowOptions options{.label = entry.label, .url = std::move(*parsed), .title = entry.title};
  options.innerSize = {entry.width, entry.height};
  // A minimum size is set only when both width and height are configured; one alone is ignored.
  if (entry.minWidth && entry.minHeight)
    options.minInnerSize = LogicalSize{*entry.minWidth, *entry.minHeight};
  return options;
}

// The running application lent to the setup hook.
class RunningApp final : public App {
 public:
  // Holds the shell by reference; whenLoopReady keeps it on its stack only for the hook's call.
  explicit RunningApp(ShellState& shell) : shell_(shell) {}
  const config::AppContext& context() const override { return shell_.context(); }
  ShellHandle handle() const override { return shell_.handle(); }
  std::expected<void, ShellError> registerFacility(std::unique_ptr<Facility> facility) override {
    return shell_.registerFacility(std::move(facility));
  }
  std::expected<void, ShellError> buildWindow(WindowOptions options) override {
    return shell_.buildWindow(std::move(options));
  }

 private:
  ShellState& shell_;
};

// Adds a GObject reference and drops it when the last copy goes, so the decision or view stays
// alive while a hook keeps the WindowFeatures.
std::shared_ptr<void> objectReference(gpointer object) {
  return std::shared_ptr<void>(g_object_ref(object), [](void* held) { g_object_unref(held); });
}

// A copy of the action, freed with its own free function, since the engine's action lives only as
// long as the signal.
std::shared_ptr<void> actionReference(WebKitNavigationAction* action) {
  return std::shared_ptr<void>(webkit_navigation_action_copy(action), [](void* held) {
    webkit_navigation_action_free(static_cast<WebKitNavigationAction*>(held));
  });
}

// Empty when the action has no request or the request no address.
std::string requestUri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  return uri != nullptr ? uri : "";
}

WebKitNavigationAction* actionOf(WebKitPolicyDecision* decision) {
  return webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
}

// Returning TRUE tells the engine this handler has decided; FALSE lets it take its default for the
// decision type.
gboolean onDecidePolicy(WebKitWebView* /*view*/, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto target = url::Url::parse(requestUri(actionOf(decision)));
    // An address that does not parse goes ahead without the hook being asked.
    if (!target) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // The window's hook is asked first, then each facility in order of registration.
    const bool allowed = record.shell->decideNavigation(record, *target);
    if (allowed) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    // The observer hears every navigation whose address parsed, with its outcome.
    if (ShellEvents* events = shellEvents()) events->navigation(target->href(), allowed);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link with a target of its own ("_blank", a window name) arrives here;
    // script's window.open arrives at "create" only.
    WebKitNavigationAction* action = actionOf(decision);
    auto target = url::Url::parse(requestUri(action));
    // Unlike a navigation, a new window whose address does not parse is refused.
    if (!target) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    const NewWindowResponse response = record.shell->decideNewWindow(
        record, *target, WindowFeatures(objectReference(decision), actionReference(action)));
    if (response == NewWindowResponse::Allow) {
      // Remembered so that the create signal, which follows for this address, opens the window
      // without asking the hook a second time.
      record.allowedNewWindow = std::string(target->href());
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  // Response and other decisions go to the engine's default handling.
  return FALSE;
}

// A window opened by a page gets a plain 800×600 toplevel; the page's own close destroys it.
void onRelatedReady(WebKitWebView* view, gpointer /*data*/) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  gtk_widget_show_all(window);
}

// The web view's own default window, for a request the hook allowed.
GtkWidget* openDefaultWindow(WebKitWebView* parent) {
  // The view returned from create must be related to the view that asked for it.
  GtkWidget* view = webkit_web_view_new_with_related_view(parent);
  // The window is shown only when the engine says the new page is ready.
  g_signal_connect(view, "ready-to-show", G_CALLBACK(onRelatedReady), nullptr);
  return view;
}

GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
  auto& record = *static_cast<WindowRecord*>(data);
  const std::string uri = requestUri(action);
  if (!record.allowedNewWindow.empty()) {
    const bool decided = record.allowedNewWindow == uri;
    record.allowedNewWindow.clear();
    if (decided) return openDefaultWindow(view);
  }
  auto target = url::Url::parse(uri);
  // Returning nullptr refuses the window.
  if (!target) return nullptr;
  const NewWindowResponse response = record.shell->decideNewWindow(
      record, *target, WindowFeatures(objectReference(view), actionReference(action)));
  if (response == NewWindowResponse::Allow) return openDefaultWindow(view);
  return nullptr;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Each load stage reports its startup phase; only a finished load goes further.
  if (event == WEBKIT_LOAD_STARTED) reachedStartupPhase(StartupPhase::RequestStarted);
  if (event == WEBKIT_LOAD_COMMITTED) reachedStartupPhase(StartupPhase::ResponseCommitted);
  if (event != WEBKIT_LOAD_FINISHED) return;
  reachedStartupPhase(StartupPhase::LoadFinished);
  auto& record = *static_cast<WindowRecord*>(data);
  // A load that failed before any document arrived has no address.
  const char* uri = webkit_web_view_get_uri(view);
  if (uri == nullptr || *uri == '\0') return;
  if (ShellEvents* events = shellEvents()) events->loadFinished(record.label, uri);
}

// Lets another thread end the loop: the idle source runs gtk_main_quit on the main thread and
// removes itself.
gboolean quitLoop(gpointer /*data*/) {
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

}  // namespace

// Outside the unnamed namespace because ShellState names it as a friend so it may call forget.
void onWindowDestroyed(GtkWidget* /*window*/, gpointer data) {
  auto* record = static_cast<WindowRecord*>(data);
  record->shell->forget(record);
}

ShellEvents* shellEvents() { return observer.load(); }
ShellState* activeShell() { return builtShell; }
void setShellEvents(ShellEvents* events) { observer.store(events); }

// Must run before any onMainThread check; Shell::build calls it first.
void markMainThread() { mainThreadId = std::this_thread::get_id(); }
bool onMainThread() { return std::this_thread::get_id() == mainThreadId; }

namespace {

// A piece of work on its way to the main thread. Settled once: run there,
// or dropped because the loop ended first.
struct QueuedWork {
  std::function<void()> work;
  std::function<void()> dropped;
  // Read and written only under the queue's mutex; whichever of runQueued and endMainThreadWork
  // sets it first decides the item's fate.
  bool settled = false;
};

// What is queued for the main thread, and whether its loop has ended.
struct MainThreadQueue {
  std::mutex mutex;
  bool ended = false;
  // Items neither run nor dropped yet; each idle source holds a second reference to its item.
  std::vector<std::shared_ptr<QueuedWork>> pending;
};

MainThreadQueue& mainThreadQueue() {
  static MainThreadQueue queue;
  return queue;
}

gboolean runQueued(gpointer data) {
  // The idle source owns the heap shared_ptr; copying it keeps the item alive even after the
  // source's destroy function deletes that pointer.
  const std::shared_ptr<QueuedWork> item = *static_cast<std::shared_ptr<QueuedWork>*>(data);
  {
    MainThreadQueue& queue = mainThreadQueue();
    const std::lock_guard lock(queue.mutex);
    // An item that endMainThreadWork already dropped is not run.
    if (item->settled) return G_SOURCE_REMOVE;
    item->settled = true;
    std::erase(queue.pending, item);
  }
  // Runs outside the lock, so the work may post further work without deadlocking.
  item->work();
  return G_SOURCE_REMOVE;
}

}  // namespace

// After endMainThreadWork the call gives false and neither `work` nor `dropped` is ever called.
bool postToMainThread(std::function<void()> work, std::function<void()> dropped) {
  auto item = std::make_shared<QueuedWork>(
      QueuedWork{.work = std::move(work), .dropped = std::move(dropped), .settled = false});
  {
    MainThreadQueue& queue = mainThreadQueue();
    const std::lock_guard lock(queue.mutex);
    if (queue.ended) return false;
    // Queued before the idle source is added, so an end in between finds the item, drops it, and
    // the later idle call sees it settled.
    queue.pending.push_back(item);
  }
  // Always through the loop's queue. Invoking on the context instead would
  // run the work at once on the calling thread whenever that thread can
  // take the context, as it can while the loop is not running.
  g_idle_add_full(G_PRIORITY_DEFAULT, &runQueued, new std::shared_ptr<QueuedWork>(std::move(item)),
                  [](gpointer held) { delete static_cast<std::shared_ptr<QueuedWork>*>(held); });
  return true;
}

void endMainThreadWork() {
  std::vector<std::shared_ptr<QueuedWork>> left;
  {
    MainThreadQueue& queue = mainThreadQueue();
    const std::lock_guard lock(queue.mutex);
    // Later posts fail from here on. Items are settled under the lock, so a runQueued firing
    // afterwards skips them.
    queue.ended = true;
    left.swap(queue.pending);
    for (const auto& item : left) item->settled = true;
  }
  for (const auto& item : left) {
    // The `dropped` callbacks run outside the lock, so they may take other locks or post without
    // deadlocking.
    if (item->dropped) item->dropped();
  }
}

void runOnMainThread(const std::function<void()>& work) {
  if (onMainThread()) {
    work();
    return;
  }
  // Shared so that `finish`'s copies keep it alive even after the waiting thread has woken and
  // returned.
  struct Done {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
  };
  auto done = std::make_shared<Done>();
  const auto finish = [done] {
    {
      const std::lock_guard lock(done->mutex);
      done->finished = true;
    }
    done->changed.notify_all();
  };
  // `work` stays alive while it may still run: this thread waits until it
  // has run or has been dropped.
  if (!postToMainThread(
          [&work, finish] {
            work();
            finish();
          },
          finish)) {
    // The loop has ended: `work` is not run and the call returns at once.
    return;
  }
  std::unique_lock lock(done->mutex);
  // The predicate also covers a `finish` that ran before this thread began to wait.
  done->changed.wait(lock, [&] { return done->finished; });
}

// Takes over the caller's reference to `web`; the destructor releases it.
ShellState::ShellState(config::AppContext context, WebKitWebContext* web)
    : context_(std::move(context)), web_(web) {}

ShellState::~ShellState() {
  if (web_ != nullptr) g_object_unref(web_);
}

const Opener& ShellState::opener() const {
  // A facility named "opener" that is not an Opener is as fatal as none at all.
  const auto* found = dynamic_cast<const Opener*>(facility("opener"));
  if (found == nullptr) fatal("the opener facility is not registered");
  return *found;
}

std::expected<std::filesystem::path, std::string> ShellState::appConfigDir() const {
  auto home = userConfigHome(processEnvironment());
  if (!home) return std::unexpected(home.error());
  return *home / context_.config.identifier;
}

const Facility* ShellState::facility(std::string_view name) const {
  // A shared lock, so lookups from many threads can run together; registration takes it
  // exclusively.
  std::shared_lock lock(facilitiesMutex_);
  for (const auto& registered : facilities_) {
    // With several facilities of one name, the first registered is found.
    if (registered->name() == name) return registered.get();
  }
  return nullptr;
}

std::expected<void, ShellError> ShellState::registerFacility(std::unique_ptr<Facility> facility) {
  const std::string name(facility->name());
  const auto found = context_.config.plugins.find(name);
  // A facility without an entry among the configured plugins is initialized with a default
  // json::Value.
  const json::Value settings =
      found != context_.config.plugins.end() ? found->second : json::Value();
  // Initialized before the lock is taken; a facility that fails to initialize is not kept.
  if (auto initialized = facility->initialize(settings); !initialized) {
    return std::unexpected(ShellError::facilityInit(name, initialized.error()));
  }
  std::unique_lock lock(facilitiesMutex_);
  facilities_.push_back(std::move(facility));
  return {};
}

void ShellState::cleanUpBeforeExit() const {
  // The interface is const, but destroying windows changes the state; the work runs on the main
  // thread and this call waits for it.
  auto* self = const_cast<ShellState*>(this);
  runOnMainThread([self] { self->destroyWindows(); });
}

void ShellState::restart() const {
  // On the main thread the windows can be destroyed here and the program relaunched directly.
  if (onMainThread()) {
    cleanUpBeforeExit();
    relaunchAndExit();
  }
  // The event loop ends, and the main thread starts the program again.
  restartRequested_.store(true);
  g_idle_add(&quitLoop, nullptr);
  for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
}

void ShellState::destroyWindows() {
  // Set first so that forget, called as each window is destroyed, does not end the loop.
  cleaningUp_ = true;
  // Copied first, because destroying a window calls forget, which erases from windows_ while the
  // map would still be walked.
  std::vector<GtkWidget*> toplevels;
  for (const auto& [label, record] : windows_) toplevels.push_back(record->window);
  for (GtkWidget* window : toplevels) gtk_widget_destroy(window);
}

void ShellState::forget(WindowRecord* record) {
  // The web view and its content manager may outlive the record by a little.
  g_signal_handlers_disconnect_by_data(record->view, record);
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(record->view),
                                       record);
  const auto found = windows_.find(record->label);
  // Erased only when the map's entry for the label is this very record.
  if (found != windows_.end() && found->second.get() == record) windows_.erase(found);
  // Closing the last window ends the loop, except during the pre-exit clean-up.
  if (windows_.empty() && !cleaningUp_) gtk_main_quit();
}

WindowRecord* ShellState::window(std::string_view label) {
  const auto found = windows_.find(label);
  return found != windows_.end() ? found->second.get() : nullptr;
}

std::expected<void, ShellError> ShellState::buildWindow(WindowOptions options) {
  // A duplicate label is refused before anything is made.
  if (windows_.contains(options.label))
    return std::unexpected(ShellError::duplicateLabel(options.label));

  auto record = std::make_unique<WindowRecord>();
  record->shell = this;
  record->label = options.label;
  record->onNavigation = std::move(options.onNavigation);
  record->onNewWindow = std::move(options.onNewWindow);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  auto addScript = [content](const PageScript& script) {
    WebKitUserScript* user =
        webkit_user_script_new(script.source.c_str(),
                               script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                    : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, user);
    webkit_user_script_unref(user);
  };
  // The shell's own scripts first, then its facilities', then the window's.
  if (context_.config.prototypeFreeze) {
    // Frozen in every frame, before any other script runs.
    addScript(PageScript{.source = "Object.freeze(Object.prototype);", .mainFrameOnly = false});
  }
  installCommandBridge(content, *record);
  {
    std::shared_lock lock(facilitiesMutex_);
    for (const auto& registered : facilities_) {
      for (const PageScript& script : registered->pageScripts()) addScript(script);
    }
  }
  for (const PageScript& script : options.pageScripts) addScript(script);

  WebKitSettings* settings = makeViewSettings(machineGlRendering());
  GtkWidget* viewWidget =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_, "user-content-manager",
                              content, "settings", settings, nullptr));
  // The view keeps its own references, so the shell's are dropped.
  g_object_unref(settings);
  g_object_unref(content);
  if (viewWidget == nullptr) {
    return std::unexpected(
        ShellError::windowCreation(options.label, "the web view could not be created"));
  }
  record->view = WEBKIT_WEB_VIEW(viewWidget);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  record->window = window;
  gtk_window_set_title(GTK_WINDOW(window), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), pixels(options.innerSize.width),
                              pixels(options.innerSize.height));
  if (options.minInnerSize) {
    // On the web view, so that the limit is the inner area's whatever the
    // window's decorations take.
    gtk_widget_set_size_request(viewWidget, pixels(options.minInnerSize->width),
                                pixels(options.minInnerSize->height));
  }
  if (context_.defaultWindowIcon) {
    if (GdkPixbuf* icon = iconPixbuf(*context_.defaultWindowIcon)) {
      gtk_window_set_icon(GTK_WINDOW(window), icon);
      g_object_unref(icon);
    }
  }
  gtk_container_add(GTK_CONTAINER(window), viewWidget);

  // Stays valid while the record is in the map; forget disconnects the handlers before erasing it.
  WindowRecord* held = record.get();
  windows_.emplace(options.label, std::move(record));
  g_signal_connect(viewWidget, "decide-policy", G_CALLBACK(onDecidePolicy), held);
  g_signal_connect(viewWidget, "create", G_CALLBACK(onCreate), held);
  g_signal_connect(viewWidget, "load-changed", G_CALLBACK(onLoadChanged), held);
  // A page's window.close destroys the toplevel, whose destroy signal forgets the record.
  g_signal_connect_swapped(viewWidget, "close", G_CALLBACK(gtk_widget_destroy), window);
  g_signal_connect(window, "destroy", G_CALLBACK(onWindowDestroyed), held);

  gtk_widget_show_all(window);
  reachedStartupPhase(StartupPhase::WindowCreated);
  // The load starts only after the window is shown and its startup phase reported.
  webkit_web_view_load_uri(held->view, std::string(options.url.href()).c_str());
  return {};
}

bool ShellState::decideNavigation(WindowRecord& record, const url::Url& target) {
  // No hook means only the facilities decide; the first refusal stops the checks.
  if (record.onNavigation && !record.onNavigation(target)) return false;
  std::shared_lock lock(facilitiesMutex_);
  for (const auto& registered : facilities_) {
    if (!registered->allowsNavigation(target)) return false;
  }
  return true;
}

NewWindowResponse ShellState::decideNewWindow(WindowRecord& record, const url::Url& target,
                                              WindowFeatures features) {
  // Without a hook every new window is refused.
  NewWindowResponse response = NewWindowResponse::Deny;
  if (record.onNewWindow) response = record.onNewWindow(target, std::move(features));
  if (response == NewWindowResponse::Create) {
    // A hook cannot hand this shell a window of its own making; the request
    // is refused rather than opening a window nobody asked for.
    response = NewWindowResponse::Deny;
  }
  // The observer hears the final response, after Create has become Deny.
  if (ShellEvents* events = shellEvents()) events->newWindow(target.href(), response);
  return response;
}

void ShellState::whenLoopReady() {
  reachedStartupPhase(StartupPhase::LoopReady);
  // Windows are built in configuration order; one with `create` unset is skipped, and any failure
  // is fatal.
  for (const config::WindowEntry& entry : context_.config.windows) {
    if (!entry.create) continue;
    auto options = optionsOfEntry(entry);
    auto built = options ? buildWindow(std::move(*options)) : std::unexpected(options.error());
    if (!built) fatal("Failed to setup app: " + built.error().description());
  }
  // Taken out and cleared, so the hook runs at most once.
  SetupHook hook = std::move(setup_);
  setup_ = nullptr;
  if (hook) {
    RunningApp app(*this);
    if (auto done = hook(app); !done) {
      fatal("Failed to setup app: error encountered during setup hook: " +
            done.error().description());
    }
  }
  // Ready is reported only after the windows exist and the hook has run.
  if (ShellEvents* events = shellEvents()) events->ready();
}

std::expected<Shell, ShellError> Shell::build(Builder builder, config::AppContext context) {
  markMainThread();
  // Must precede the toolkit's start and the web context, as prepareEngineEnvironment requires.
  prepareEngineEnvironment(machineGlRendering());
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    const char* display = std::getenv("DISPLAY");
    return std::unexpected(ShellError::toolkitInit(std::string("cannot open display: ") +
                                                   (display != nullptr ? display : "")));
  }
  reachedStartupPhase(StartupPhase::ToolkitReady);
  WebKitWebContext* web = makeWebContext(context.config);
  // Made shared before handle() is used, since handle() relies on shared_from_this.
  auto state = std::make_shared<ShellState>(std::move(context), web);
  registerAssetScheme(web, *state);
  state->context().assets->setup(state->handle());
  reachedStartupPhase(StartupPhase::WebContextReady);
  // Registered in the builder's order; the first failure ends the build and later facilities are
  // not registered.
  for (auto& facility : builder.takeFacilities()) {
    if (auto registered = state->registerFacility(std::move(facility)); !registered) {
      return std::unexpected(registered.error());
    }
  }
  state->setSetupHook(builder.takeSetupHook());
  builtShell = state.get();
  return Shell(std::move(state));
}

Shell::Shell(std::shared_ptr<ShellState> state) : state_(std::move(state)) {}
Shell::Shell(Shell&&) noexcept = default;
Shell& Shell::operator=(Shell&&) noexcept = default;
Shell::~Shell() = default;

void Shell::run() {
  // Queued so that whenLoopReady runs only once the loop is running; the raw pointer is fine
  // because the Shell owns the state throughout gtk_main.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        static_cast<ShellState*>(data)->whenLoopReady();
        return G_SOURCE_REMOVE;
      },
      state_.get(), nullptr);
  gtk_main();
  // Releases any thread still waiting in runOnMainThread, whose work is now dropped.
  endMainThreadWork();
  if (state_->restartRequested()) {
    // Back on the main thread, so the clean-up runs directly before the relaunch.
    state_->cleanUpBeforeExit();
    relaunchAndExit();
  }
  exitProcess(0);
}

}  // namespace vaelt::desktop
