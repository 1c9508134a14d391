/*
 * Lets an outside test drive the GTK shell through two files named by environment variables:
 * events go out as one JSON object per line, and commands come in the same way. attachTestChannel
 * builds one TestChannel for the process, registers it with setShellEvents and, when a commands
 * path is given, watches the read end on the main loop. There, lines are split, held until the
 * shell reports ready, then run. Commands that block or wait run on runtime workers or in WebKit
 * callbacks and report back through emit, which serialises writes under a mutex. Startup phases
 * are recorded as they happen and replayed to a channel that opens later.
 */
#include "desktop/test_channel.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/dialog.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "desktop/test_hooks.hpp"
#include "lib/http/client.hpp"
#include "lib/io/error_line.hpp"
#include "lib/io/write.hpp"
#include "lib/json/json.hpp"
#include "runtime/runtime.hpp"

namespace vaelt::desktop {
namespace {

using test_hooks::StartupPhase;

// The events' names of the phases, in the order of their values.
constexpr std::array<std::string_view, 10> kPhaseNames = {
    "main",           "context-built",  "toolkit-ready",   "web-context-ready",  "loop-ready",
    "window-created", "web-process-up", "request-started", "response-committed", "load-finished"};
// One name per phase from the first up to LoadFinished; a new phase without a name here stops the
// build.
static_assert(kPhaseNames.size() == static_cast<std::size_t>(StartupPhase::LoadFinished) + 1);

std::string_view responseName(NewWindowResponse response) {
  switch (response) {
    case NewWindowResponse::Allow:
      return "allow";
    case NewWindowResponse::Create:
      return "create";
    case NewWindowResponse::Deny:
      return "deny";
  }
  // A value outside the three named cases also reads as "deny".
  return "deny";
}

// The centre of a widget in screen coordinates.
std::pair<int, int> screenCentre(GtkWidget* widget) {
  GtkAllocation allocation;
  gtk_widget_get_allocation(widget, &allocation);
  int x = 0;
  int y = 0;
  // An unrealised widget has no GdkWindow, so the origin stays 0 and only the allocation counts.
  // Example: origin (100, 50) with allocation x 10, y 20, width 80, height 30 gives (150, 85).
  if (GdkWindow* window = gtk_widget_get_window(widget)) gdk_window_get_origin(window, &x, &y);
  return {x + allocation.x + allocation.width / 2, y + allocation.y + allocation.height / 2};
}

class TestChannel final : public ShellEvents {
 public:
  explicit TestChannel(int events) : events_(events), pid_(::getpid()) {}

  // The one place an event is written: every event names its writer.
  void emit(json::Value event) {
    // Without an events descriptor (no path given, or the open failed), events are dropped while
    // commands still run.
    if (events_ < 0) return;
    event["pid"] = pid_;
    // A text that is not UTF-8 (a path, a server's answer) shows with U+FFFD
    // rather than throw on whichever thread reports it.
    const std::string line =
        event.dump(-1, ' ', false, json::Value::error_handler_t::replace) + "\n";
    // Formatting happens before the lock; the lock only keeps lines written from the main thread
    // and from workers from interleaving.
    std::lock_guard lock(mutex_);
    // A reader that went away loses the event; the program goes on.
    (void)io::writeAll(events_,
                       std::span(reinterpret_cast<const std::uint8_t*>(line.data()), line.size()));
  }

  void ready() override {
    emit({{"event", "ready"}});
    // Set after the ready event, so that event comes before any event from a held command.
    ready_ = true;
    // A command may name a window that did not exist when it came.
    std::vector<std::string> held = std::exchange(held_, {});
    for (const std::string& line : held) runCommandLine(line);
  }
  void navigation(std::string_view url, bool allowed) override {
    emit({{"event", "navigation"}, {"url", url}, {"allowed", allowed}});
  }
  void newWindow(std::string_view url, NewWindowResponse response) override {
    emit({{"event", "new-window"}, {"url", url}, {"response", responseName(response)}});
  }
  void loadFinished(std::string_view label, std::string_view url) override {
    emit({{"event", "load-finished"}, {"url", url}, {"label", label}});
  }
  // Not an override: called from attachTestChannel's replay and from reachedStartupPhase, with the
  // phase indexing kPhaseNames.
  void startupPhase(StartupPhase phase, double monotonicSeconds) {
    emit({{"event", "startup"},
          {"phase", kPhaseNames[static_cast<std::size_t>(phase)]},
          {"monotonic", monotonicSeconds}});
  }
  void dialogShown(GtkWidget* dialog) override {
    // Button places are known once the dialog is on the screen.
    g_signal_connect_after(dialog, "map-event", G_CALLBACK(&TestChannel::dialogMapped), this);
  }

  void startReading(int reader, int keeper) {
    reader_ = reader;
    keeper_ = keeper;
    GIOChannel* channel = g_io_channel_unix_new(reader);
    g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP), &TestChannel::readable, this);
    // The watch keeps its own reference to the GIOChannel, so dropping ours leaves the watch as
    // its owner.
    g_io_channel_unref(channel);
  }

 private:
  // Reports the buttons for response ids 1 and 2, in that order, with their screen centres so a
  // test can click them; an id without a button is left out. Returning FALSE lets other map
  // handlers run.
  static gboolean dialogMapped(GtkWidget* dialog, GdkEvent*, gpointer data) {
    auto* self = static_cast<TestChannel*>(data);
    json::Value buttons = json::Value::array();
    for (const gint response : {1, 2}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      if (button == nullptr || !GTK_IS_BUTTON(button)) continue;
      const auto [x, y] = screenCentre(button);
      const char* label = gtk_button_get_label(GTK_BUTTON(button));
      buttons.push_back({{"label", label != nullptr ? label : ""}, {"x", x}, {"y", y}});
    }
    const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
    gchar* message = nullptr;
    // The "text" property is copied out, hence the g_free after the event is built; other dialogs
    // report an empty message.
    if (GTK_IS_MESSAGE_DIALOG(dialog)) g_object_get(dialog, "text", &message, nullptr);
    self->emit({{"event", "dialog-shown"},
                {"title", title != nullptr ? title : ""},
                {"message", message != nullptr ? message : ""},
                {"buttons", buttons}});
    g_free(message);
    return FALSE;
  }

  static gboolean readable(GIOChannel*, GIOCondition, gpointer data) {
    auto* self = static_cast<TestChannel*>(data);
    char buffer[4096];
    for (;;) {
      // Drains the nonblocking descriptor: a read that fails with EAGAIN or returns no data leaves
      // the loop, and an interrupted read is retried.
      const ssize_t got = ::read(self->reader_, buffer, sizeof buffer);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      self->pending_.append(buffer, static_cast<std::size_t>(got));
    }
    // Only whole lines are taken; a tail without a line feed waits in pending_ for the next call.
    // Example: "{\"command\":\"close\"}\n{\"comm" runs the first command and keeps "{\"comm".
    for (auto end = self->pending_.find('\n'); end != std::string::npos;
         end = self->pending_.find('\n')) {
      const std::string line = self->pending_.substr(0, end);
      self->pending_.erase(0, end + 1);
      // Blank lines are skipped rather than reported.
      if (line.empty()) continue;
      if (self->ready_) {
        self->runCommandLine(line);
      } else {
        self->held_.push_back(line);
      }
    }
    // The watch stays in place for the channel's whole life.
    return G_SOURCE_CONTINUE;
  }

  // Runs one command; a field of the wrong type is an error event too.
  void runCommandLine(const std::string& line) {
    try {
      command(line);
    } catch (const std::exception& error) {
      // The line is appended so the test can tell which command failed.
      emit({{"event", "error"}, {"message", std::string(error.what()) + ": " + line}});
    }
  }

  void command(const std::string& line) {
    auto parsed = json::parse(line);
    // Anything that does not parse, or parses to something other than an object with a "command"
    // member, is answered with an error event and not run.
    if (!parsed || !parsed->is_object() || !parsed->contains("command")) {
      emit({{"event", "error"}, {"message", "not a command: " + line}});
      return;
    }
    const json::Value& command = *parsed;
    const std::string name = command.value("command", "");
    ShellState* shell = activeShell();
    // A command without a label addresses the window labelled "main".
    const std::string label = command.value("label", "main");
    WindowRecord* window = shell != nullptr ? shell->window(label) : nullptr;
    // dialog, failure-line, restart and clean-up are dispatched before the window check, so they
    // work when no window exists.
    if (name == "dialog") {
      askDialog(command);
      return;
    }
    if (name == "failure-line") {
      writeFailureLine(command.value("thread", ""), command.value("text", ""));
      return;
    }
    if (name == "restart" || name == "clean-up") {
      // From a worker of the run time, as the update task does.
      if (shell == nullptr) {
        emit({{"event", "error"}, {"message", "no shell for " + name}});
        return;
      }
      ShellHandle handle = shell->handle();
      const bool restart = name == "restart";
      // The handle is captured by value; cleanUpBeforeExit runs after a restart as well, and the
      // "cleaned-up" event comes from the worker.
      runtime::Runtime::global().spawn([this, handle, restart] {
        if (restart) handle.restart();
        handle.cleanUpBeforeExit();
        emit({{"event", "cleaned-up"}});
      });
      return;
    }
    // Every command from here on acts on a window.
    if (window == nullptr) {
      emit({{"event", "error"}, {"message", "no window \"" + label + "\" for " + name}});
      return;
    }
    if (name == "eval") {
      // The id, null when absent, comes back unchanged in the script-result event so a reply can
      // be matched to its command.
      evaluate(*window, command.value("id", json::Value()), command.value("script", ""));
    } else if (name == "navigate") {
      webkit_web_view_load_uri(window->view, command.value("url", "").c_str());
    } else if (name == "window-state") {
      int x = 0;
      int y = 0;
      // The view's surface origin plus the view's allocation gives its top-left corner on screen;
      // width and height are the view's, not the window's.
      if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window->view))) {
        gdk_window_get_origin(surface, &x, &y);
      }
      GtkAllocation inner;
      gtk_widget_get_allocation(GTK_WIDGET(window->view), &inner);
      const char* title = gtk_window_get_title(GTK_WINDOW(window->window));
      emit({{"event", "window"},
            {"title", title != nullptr ? title : ""},
            {"width", inner.width},
            {"height", inner.height},
            {"x", x + inner.x},
            {"y", y + inner.y}});
    } else if (name == "close") {
      // Asks the window to close as a user's close would, rather than destroying it.
      gtk_window_close(GTK_WINDOW(window->window));
    } else {
      emit({{"event", "error"}, {"message", "unknown command: " + name}});
    }
  }

  // A failure line from a thread that has no failure of its own to report on
  // demand: "worker" (one of the run time's) or "client" (the HTTP client's
  // event thread, reached through a request to a port where nothing listens).
  void writeFailureLine(const std::string& thread, std::string text) {
    if (thread == "worker") {
      runtime::Runtime::global().spawn([text = std::move(text)] { io::writeErrorLine(text); });
    } else if (thread == "client") {
      http::Request request;
      request.url = "http://127.0.0.1:9/";
      request.timeout = std::chrono::seconds(10);
      request.noProxy = true;
      http::Handlers handlers;
      handlers.onDone = [text = std::move(text)](auto) { io::writeErrorLine(text); };
      http::get(std::move(request), std::move(handlers));
    } else {
      emit({{"event", "error"}, {"message", "no thread \"" + thread + "\" for failure-line"}});
    }
  }

  // Carries the channel and the command's id through WebKit's asynchronous call; allocated in
  // evaluate and owned by evaluated.
  struct Evaluation {
    TestChannel* channel;
    json::Value id;
  };

  void evaluate(WindowRecord& window, json::Value id, const std::string& script) {
    GVariantDict arguments;
    g_variant_dict_init(&arguments, nullptr);
    // The script travels as the function's "script" argument rather than being spliced into its
    // body, so quotes in it need no escaping.
    g_variant_dict_insert(&arguments, "script", "s", script.c_str());
    // Direct eval gives the completion value of statements as well as of an
    // expression; a promise is awaited.
    webkit_web_view_call_async_javascript_function(
        window.view, "return await eval(script);", -1, g_variant_dict_end(&arguments), nullptr,
        nullptr, nullptr, &TestChannel::evaluated, new Evaluation{this, std::move(id)});
  }

  static void evaluated(GObject* source, GAsyncResult* result, gpointer data) {
    // Taken into a unique_ptr so the Evaluation is freed on every path.
    std::unique_ptr<Evaluation> evaluation(static_cast<Evaluation*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
    json::Value event = {{"event", "script-result"}, {"id", evaluation->id}};
    if (value == nullptr) {
      event["error"] = error != nullptr && error->message != nullptr ? error->message : "failed";
      if (error != nullptr) g_error_free(error);
    } else {
      json::Value converted;  // undefined and functions read as null
      if (!jsc_value_is_undefined(value)) {
        // A value with no JSON text, or with text that does not parse, also reads as null.
        if (char* text = jsc_value_to_json(value, 0)) {
          if (auto parsed = json::parse(text)) converted = std::move(*parsed);
          g_free(text);
        }
      }
      event["value"] = std::move(converted);
      g_object_unref(value);
    }
    evaluation->channel->emit(std::move(event));
  }

  void askDialog(const json::Value& command) {
    ShellState* shell = activeShell();
    // The facility must be a Dialog; anything else is reported as no dialog facility.
    const Dialog* dialog = shell != nullptr
                               ? dynamic_cast<const Dialog*>(shell->facility(kDialogFacilityName))
                               : nullptr;
    if (dialog == nullptr) {
      emit({{"event", "error"}, {"message", "no dialog facility"}});
      return;
    }
    MessageDialog question{command.value("title", ""), command.value("message", ""),
                           command.value("accept", ""), command.value("cancel", "")};
    json::Value id = command.value("id", json::Value());
    // The question is asked on a worker through runBlocking. An outer failure is described, an
    // inner failure gives its error, and otherwise the answer itself is sent with the id.
    runtime::Runtime::global().spawn([this, dialog, question = std::move(question), id = std::move(id)] {
      auto answer = runtime::Runtime::global().runBlocking([&] { return dialog->ask(question); });
      json::Value event = {{"event", "dialog-answer"}, {"id", id}};
      if (!answer) {
        event["error"] = std::string(describe(answer.error()));
      } else if (!*answer) {
        event["error"] = answer->error();
      } else {
        event["answer"] = **answer;
      }
      emit(std::move(event));
    });
  }

  // -1 when no events file is open.
  int events_ = -1;
  // Stamped on every event.
  const int pid_;
  // Read end of the commands file, opened nonblocking.
  int reader_ = -1;
  // Main thread only: whether the shell has built its windows, and the
  // commands that came before.
  bool ready_ = false;
  std::vector<std::string> held_;
  // Our own write end of the commands file, held open for the channel's life.
  int keeper_ = -1;
  // Bytes read that do not yet end in a line feed.
  std::string pending_;
  // Guards writes to events_ only.
  std::mutex mutex_;
};

struct PhaseMark {
  StartupPhase phase;
  double at;  // seconds on the monotonic clock
};
// Every phase reached so far, for a channel that opens later. Main thread
// only.
std::vector<PhaseMark> startupMarks;

// Set once the channel is open; the update task reports from its workers.
std::atomic<TestChannel*> openChannel{nullptr};

}  // namespace

namespace test_hooks {

// Each phase is recorded once, at its first report; later reports of it are ignored.
void reachedStartupPhase(StartupPhase phase) {
  if (std::ranges::any_of(startupMarks,
                          [phase](const PhaseMark& mark) { return mark.phase == phase; })) {
    return;
  }
  const double at =
      std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  startupMarks.push_back(PhaseMark{phase, at});
  if (TestChannel* channel = openChannel.load()) channel->startupPhase(phase, at);
}

// Nothing is reported until a channel is open.
void updateTaskEnded(std::optional<std::string_view> failureLine, bool restart) {
  TestChannel* channel = openChannel.load();
  if (channel == nullptr) return;
  channel->emit({{"event", "update-finished"},
                 {"failure", failureLine ? json::Value(*failureLine) : json::Value()},
                 {"restart", restart}});
}

}  // namespace test_hooks

void attachTestChannel() {
  const char* eventsPath = std::getenv("VAELT_TEST_EVENTS");
  const char* commandsPath = std::getenv("VAELT_TEST_COMMANDS");
  // With neither variable set, the channel is never built and the hooks stay silent.
  if (eventsPath == nullptr && commandsPath == nullptr) return;
  const int events = eventsPath != nullptr
                         ? ::open(eventsPath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600)
                         : -1;
  // Lives as long as the process.
  static TestChannel* const channel = new TestChannel(events);
  setShellEvents(channel);
  // Earlier marks are replayed before openChannel is set, so a phase reported afterwards goes out
  // once, directly.
  for (const PhaseMark& mark : startupMarks) channel->startupPhase(mark.phase, mark.at);
  openChannel.store(channel);
  if (commandsPath != nullptr) {
    // A nonblocking open of a FIFO's read end returns at once, even with no writer yet.
    const int reader = ::open(commandsPath, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A writer of our own keeps the FIFO from reporting its end each time the
    // test closes its side.
    const int keeper = reader >= 0 ? ::open(commandsPath, O_WRONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    // If the commands file cannot be opened, events still flow but no commands are read.
    if (reader >= 0) channel->startReading(reader, keeper);
  }
}

}  // namespace vaelt::desktop
