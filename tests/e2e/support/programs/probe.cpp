// A bare web window that speaks the test control channel: the harness's own
// tests use it to check, without the program, that pages of the stand-in
// load in the web engine on the test display, that clicks land where the
// harness aims them, and that the channel's client works.
//   vaelt-e2e-probe URL
// Navigations are all allowed; new windows are all refused.
#include <fcntl.h>
#include <unistd.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

namespace {

using Json = nlohmann::json;

// State shared by every callback through a pointer into main's frame, which outlives gtk_main.
// events is the append-mode file that gets one JSON object per line. pending holds command bytes
// up to an incomplete line.
struct Probe {
  FILE* events = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string pending;
};

// Each event names its writer, as the program's do.
void emit(Probe& probe, Json event) {
  // Without VAELT_TEST_EVENTS, events are dropped.
  if (probe.events == nullptr) return;
  event["pid"] = static_cast<long>(getpid());
  // Flushed after each line, so a reader sees each event whole as soon as it is written.
  std::fputs((event.dump() + "\n").c_str(), probe.events);
  std::fflush(probe.events);
}

// Handles the completion of an eval. It owns and frees the heap pair made in runCommand, and
// answers with script-result carrying the command's id and either error or value.
void onScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* context = static_cast<std::pair<Probe*, Json>*>(data);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  Json event = {{"event", "script-result"}, {"id", context->second}};
  if (value == nullptr) {
    event["error"] = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
  } else {
    // undefined has no JSON form and becomes null. Any other value goes through its JSON text;
    // text that does not parse becomes a discarded value, since exceptions are off.
    char* text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    event["value"] = text != nullptr ? Json::parse(text, nullptr, false) : Json();
    g_free(text);
    g_object_unref(value);
  }
  emit(*context->first, event);
  delete context;
}

// A command with no name or an unknown name does nothing. eval answers later and asynchronously,
// window-state answers at once, and navigate and close show their effect only through the load and
// destroy events.
void runCommand(Probe& probe, const Json& command) {
  std::string name = command.value("command", "");
  if (name == "eval") {
    std::string script = command.value("script", "");
    webkit_web_view_evaluate_javascript(
        probe.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        onScriptDone, new std::pair<Probe*, Json>(&probe, command.value("id", Json())));
  } else if (name == "navigate") {
    webkit_web_view_load_uri(probe.view, command.value("url", "").c_str());
  } else if (name == "window-state") {
    // Width and height are those of the web view's allocation.
    emit(probe, {{"event", "window"},
                 {"title", gtk_window_get_title(GTK_WINDOW(probe.window))},
                 {"width", gtk_widget_get_allocated_width(GTK_WIDGET(probe.view))},
                 {"height", gtk_widget_get_allocated_height(GTK_WIDGET(probe.view))}});
  } else if (name == "close") {
    gtk_window_close(GTK_WINDOW(probe.window));
  }
}

gboolean onCommands(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  char buffer[4096];
  gsize got = 0;
  // Drains everything available; the non-blocking read stops with G_IO_STATUS_AGAIN once the FIFO
  // is empty.
  while (g_io_channel_read_chars(channel, buffer, sizeof buffer, &got, nullptr) ==
             G_IO_STATUS_NORMAL &&
         got > 0) {
    probe.pending.append(buffer, got);
  }
  // Each complete newline-ended line is one JSON command, and lines that are not objects are
  // dropped. Example: with "a\nb" pending, command a runs and b waits for its newline.
  for (auto end = probe.pending.find('\n'); end != std::string::npos;
       end = probe.pending.find('\n')) {
    Json command = Json::parse(probe.pending.substr(0, end), nullptr, false);
    probe.pending.erase(0, end + 1);
    if (command.is_object()) runCommand(probe, command);
  }
  // Keeps the watch for later writers.
  return G_SOURCE_CONTINUE;
}

gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                        WebKitPolicyDecisionType type, gpointer data) {
  auto& probe = *static_cast<Probe*>(data);
  // Response decisions are left to the engine's default.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  std::string url = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    emit(probe, {{"event", "new-window"}, {"url", url}, {"response", "deny"}});
    webkit_policy_decision_ignore(decision);
  } else {
    emit(probe, {{"event", "navigation"}, {"url", url}, {"allowed", true}});
    webkit_policy_decision_use(decision);
  }
  // TRUE tells the engine the decision was made here.
  return TRUE;
}

GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  emit(*static_cast<Probe*>(data),
       {{"event", "new-window"},
        {"url", webkit_uri_request_get_uri(webkit_navigation_action_get_request(action))},
        {"response", "deny"}});
  // Returning no view refuses the new window.
  return nullptr;
}

void onLoadChanged(WebKitWebView* view, WebKitLoadEvent load, gpointer data) {
  // Only the finished stage is reported, with the view's address as it then stands.
  if (load == WEBKIT_LOAD_FINISHED) {
    emit(*static_cast<Probe*>(data),
         {{"event", "load-finished"}, {"url", webkit_web_view_get_uri(view)}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: vaelt-e2e-probe URL\n", stderr);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("vaelt-e2e-probe: no display\n", stderr);
    return 1;
  }
  Probe probe;
  // Opened for appending, so lines from this process add to whatever other writers put in the same
  // file.
  if (const char* path = g_getenv("VAELT_TEST_EVENTS")) probe.events = std::fopen(path, "a");
  if (const char* path = g_getenv("VAELT_TEST_COMMANDS")) {
    // Read and write, so that the FIFO never reads as ended between writers.
    int fd = open(path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // O_NONBLOCK keeps both the open and the reads from blocking. If the path cannot be opened,
    // the probe runs without commands.
    if (fd >= 0) {
      GIOChannel* channel = g_io_channel_unix_new(fd);
      // With no encoding, bytes pass through as they are, without UTF-8 checks.
      g_io_channel_set_encoding(channel, nullptr, nullptr);
      g_io_channel_set_flags(channel, G_IO_FLAG_NONBLOCK, nullptr);
      g_io_add_watch(channel, G_IO_IN, onCommands, &probe);
    }
  }

  probe.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(probe.window), "probe");
  gtk_window_set_default_size(GTK_WINDOW(probe.window), 1024, 768);
  probe.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(probe.window), GTK_WIDGET(probe.view));
  g_signal_connect(probe.view, "decide-policy", G_CALLBACK(onDecidePolicy), &probe);
  g_signal_connect(probe.view, "create", G_CALLBACK(onCreate), &probe);
  g_signal_connect(probe.view, "load-changed", G_CALLBACK(onLoadChanged), &probe);
  // Closing the window ends gtk_main, so main returns 0 after a close command.
  g_signal_connect(probe.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(probe.window);
  webkit_web_view_load_uri(probe.view, argv[1]);
  // Emitted after the first load has started, so ready comes before that load's load-finished.
  emit(probe, {{"event", "ready"}});
  gtk_main();
  return 0;
}
