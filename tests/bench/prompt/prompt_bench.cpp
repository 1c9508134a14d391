// Shows the update prompt through the real dialog on an Xvfb of its own for
// an ordinary version, a 20,000-character pre-release and a 2 MB version,
// reads the shown dialog's texts the way an accessibility tool does, and
// answers it. For each prints the main thread's longest stall (one turn of
// its loop; goal: at most 100 ms) and the peak resident memory above what
// the process held before (goal: at most 64 MiB).
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "desktop/dialog.hpp"
#include "desktop/facility.hpp"
#include "desktop/shell.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "e2e/support/session.hpp"
#include "update/prompt.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// VmRSS or VmHWM of this process, in KiB.
long statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return 0;
}

// Lets the high-water mark start again from what is resident now.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Every text and name of the dialog's accessible tree, read whole.
std::size_t probe(AtkObject* object) {
  std::size_t read = 0;
  if (const gchar* name = atk_object_get_name(object)) read += std::char_traits<char>::length(name);
  if (ATK_IS_TEXT(object)) {
    gchar* text = atk_text_get_text(ATK_TEXT(object), 0, -1);
    if (text != nullptr) read += std::char_traits<char>::length(text);
    g_free(text);
  }
  const int children = atk_object_get_n_accessible_children(object);
  for (int i = 0; i < children; ++i) {
    if (AtkObject* child = atk_object_ref_accessible_child(object, i)) {
      read += probe(child);
      g_object_unref(child);
    }
  }
  return read;
}

// Once the dialog is on the screen: the probe, then the decline button.
class Responder final : public vaelt::desktop::ShellEvents {
 public:
  void dialogShown(GtkWidget* dialog) override {
    g_signal_connect_after(dialog, "map-event", G_CALLBACK(&Responder::mapped), this);
  }
  std::size_t probed = 0;

 private:
  static gboolean mapped(GtkWidget* dialog, GdkEvent*, gpointer data) {
    g_idle_add(
        [](gpointer shown) -> gboolean {
          auto* widget = static_cast<GtkWidget*>(shown);
          self->probed = probe(gtk_widget_get_accessible(widget));
          GtkWidget* decline = gtk_dialog_get_widget_for_response(GTK_DIALOG(widget), 2);
          if (decline != nullptr) gtk_button_clicked(GTK_BUTTON(decline));
          return G_SOURCE_REMOVE;
        },
        dialog);
    self = static_cast<Responder*>(data);
    return FALSE;
  }
  static inline Responder* self = nullptr;
};

struct Figures {
  double longestStallMs;
  double peakAboveMib;
  std::size_t probed;
  bool answered;
};

Figures measure(const vaelt::desktop::Dialog& dialogs, Responder& responder, std::string version) {
  const long before = statusKib("VmRSS");
  resetPeak();
  std::atomic<bool> done = false;
  std::optional<std::expected<bool, std::string>> answer;
  std::thread asker([&, version = std::move(version)]() mutable {
    const vaelt::update::UpdatePrompt prompt(dialogs, version);
    std::string().swap(version);
    answer = prompt.showAndWait();
    done = true;
  });
  Clock::duration longest{};
  const auto deadline = Clock::now() + 120s;
  while (!done.load() && Clock::now() < deadline) {
    const auto start = Clock::now();
    const bool worked = g_main_context_iteration(nullptr, FALSE) == TRUE;
    longest = std::max(longest, Clock::now() - start);
    if (!worked) std::this_thread::sleep_for(1ms);
  }
  asker.join();
  // Whatever is left for the loop after the answer, as a user's desktop would run it.
  while (g_main_context_iteration(nullptr, FALSE) == TRUE) {
  }
  return Figures{std::chrono::duration<double, std::milli>(longest).count(),
                 static_cast<double>(statusKib("VmHWM") - before) / 1024.0, responder.probed,
                 answer.has_value() && answer->has_value()};
}

}  // namespace

int main() {
  auto folders = vaelt::e2e::UserFolders::create();
  if (!folders) return std::fprintf(stderr, "%s\n", folders.error().c_str()), 1;
  auto display = vaelt::e2e::Display::start(folders->scratch());
  if (!display) return std::fprintf(stderr, "%s\n", display.error().c_str()), 1;
  vaelt::e2e::Environment environment = folders->variables();
  environment["PATH"] = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  auto bus = vaelt::e2e::SessionBus::start(folders->runtimeDir(), environment);
  if (!bus) return std::fprintf(stderr, "%s\n", bus.error().c_str()), 1;
  environment.merge(display->variables());
  environment["DBUS_SESSION_BUS_ADDRESS"] = bus->address();
  for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) return std::fprintf(stderr, "no toolkit\n"), 1;

  vaelt::desktop::markMainThread();
  Responder responder;
  vaelt::desktop::setShellEvents(&responder);
  const auto facility = vaelt::desktop::makeDialogFacility();
  const auto* dialogs = dynamic_cast<const vaelt::desktop::Dialog*>(facility.get());

  // The first dialog of a process loads the theme and the fonts, whatever
  // it shows: the program's window has done that long before its prompt.
  const std::pair<const char*, std::string> cases[] = {
      {"1.4.0 (first dialog)", "1.4.0"},
      {"1.4.0", "1.4.0"},
      {"20,000-character pre-release", "1.4.0-" + std::string(20'000, 'a')},
      {"2 MB version", "1.4.0-" + std::string(2'000'000, 'a')},
  };
  std::printf("%-30s %20s %22s %14s\n", "version", "longest stall (ms)", "peak above (MiB)",
              "probe read");
  for (const auto& [name, version] : cases) {
    const Figures figures = measure(*dialogs, responder, version);
    std::printf("%-30s %20.1f %22.1f %14zu%s\n", name, figures.longestStallMs,
                figures.peakAboveMib, figures.probed, figures.answered ? "" : "  (no answer)");
  }
  vaelt::desktop::setShellEvents(nullptr);
  return 0;
}
