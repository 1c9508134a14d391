#include "desktop/dialog.hpp"

#include <algorithm>
#include <cstddef>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/gtk/shell_state.hpp"
#include "desktop/shell.hpp"

namespace vaelt::desktop {
namespace {

// Replaces the page's alert and confirm by requests that nobody waits for.
// A page takes confirm's answer at once (`if (confirm(...)) remove()`), long
// before a request could be answered, so confirm answers no: false. A
// promise would be truthy and read as a yes; false stays no for a page that
// awaits the answer too.
constexpr const char* kDialogPageScript = R"js((() => {
  const invoke = window.__VAELT__ && window.__VAELT__.invoke;
  if (!invoke) return;
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = (message) => { invoke('plugin:dialog|message', { message: text(message) }).catch(() => {}); };
  window.confirm = (message) => {
    invoke('plugin:dialog|confirm', { message: text(message) }).catch(() => {});
    return false;
  };
})();)js";

enum Response : int { kAccept = 1, kCancel = 2 };

constexpr const char* kLoopEnded = "the event loop has ended";

// One question on its way to the main thread and its answer on the way back.
// Dropped without an answer (the dialog destroyed before a button ended it,
// the loop gone) it answers with an error.
struct Question {
  MessageDialog dialog;
  std::promise<std::expected<bool, std::string>> answer;
  bool answered = false;

  void give(std::expected<bool, std::string> value) {
    if (answered) return;
    answered = true;
    answer.set_value(std::move(value));
  }
  ~Question() { give(std::unexpected("the dialog ended without an answer")); }
};

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
  auto& question = **static_cast<std::shared_ptr<Question>*>(data);
  // Yes only when the accept button, recognised by its label, ended it;
  // closing the dialog any other way is no.
  bool accepted = false;
  if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response)) {
    const char* label = gtk_button_get_label(GTK_BUTTON(button));
    accepted = label != nullptr && question.dialog.acceptLabel == label;
  }
  question.give(accepted);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// The message's lines at most: with the buttons below them the dialog stays
// within a 1024x768 screen.
constexpr gint kMessageLines = 20;
// The most of a message the dialog lays out, in bytes: far more than its
// lines hold, far less than would stall the main thread.
constexpr std::size_t kMessageBytes = 4096;

// The message as the dialog shows it: past its last line, or past
// kMessageBytes (at a character's start), cut and ended with an ellipsis.
std::string shownMessage(std::string_view message) {
  std::size_t cut = std::min(message.size(), kMessageBytes);
  // The line feed that ends the last line shown, if the message has one.
  std::size_t lineFeed = 0;
  for (gint line = 0; line < kMessageLines && lineFeed != std::string_view::npos; ++line) {
    lineFeed = message.find('\n', line == 0 ? 0 : lineFeed + 1);
  }
  cut = std::min(cut, lineFeed);
  if (cut == message.size()) return std::string(message);
  while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
  return std::string(message.substr(0, cut)) + "…";
}

// Keeps the dialog on the screen whatever its message holds: a word longer
// than a line (which would otherwise stretch the dialog to its width) breaks
// between characters, and text past the last line ends in an ellipsis.
void boundMessage(GtkWidget* dialog) {
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (!GTK_IS_LABEL(child->data)) continue;
    GtkLabel* label = GTK_LABEL(child->data);
    gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_ellipsize(label, PANGO_ELLIPSIZE_END);
    gtk_label_set_lines(label, kMessageLines);
  }
  g_list_free(children);
}

void showQuestion(const std::shared_ptr<Question>& question) {
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GtkDialogFlags{}, GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s",
                             shownMessage(question->dialog.message).c_str());
  boundMessage(dialog);
  gtk_window_set_title(GTK_WINDOW(dialog), question->dialog.title.c_str());
  gtk_dialog_add_button(GTK_DIALOG(dialog), question->dialog.acceptLabel.c_str(), kAccept);
  gtk_dialog_add_button(GTK_DIALOG(dialog), question->dialog.cancelLabel.c_str(), kCancel);
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(onResponse), new std::shared_ptr<Question>(question),
      [](gpointer held, GClosure*) { delete static_cast<std::shared_ptr<Question>*>(held); },
      GConnectFlags{});
  gtk_widget_show_all(dialog);
  if (ShellEvents* events = shellEvents()) events->dialogShown(dialog);
}

class GtkDialogFacility final : public Facility, public Dialog {
 public:
  std::string_view name() const override { return kDialogFacilityName; }
  std::expected<void, std::string> initialize(const json::Value& /*settings*/) override {
    return {};
  }
  std::vector<PageScript> pageScripts() const override {
    return {PageScript{.source = kDialogPageScript, .mainFrameOnly = false}};
  }

  std::expected<bool, std::string> ask(const MessageDialog& dialog) const override {
    // The main thread shows the dialog; waiting there would stop it forever.
    if (onMainThread()) {
      return std::unexpected("the dialog cannot wait for its answer on the thread that shows it");
    }
    auto question = std::make_shared<Question>();
    question->dialog = dialog;
    auto answer = question->answer.get_future();
    // Shown by the main thread whenever its loop comes to it. A loop that
    // has ended shows nothing more: no answer can come, which the asker
    // takes as a no.
    if (!postToMainThread([question] { showQuestion(question); },
                          [question] { question->give(std::unexpected(kLoopEnded)); })) {
      return std::unexpected(kLoopEnded);
    }
    // Held from here on only by the way to the main thread and the dialog,
    // so that either, dropped, answers.
    question.reset();
    return answer.get();
  }
};

}  // namespace

std::unique_ptr<Facility> makeDialogFacility() { return std::make_unique<GtkDialogFacility>(); }

}  // namespace vaelt::desktop
