// The dialog facility's question in a real window: asked from a worker
// thread before the main thread's loop runs and after it ended, ended by each
// way a user can end it, and kept on a small screen whatever it holds.
#include "desktop/dialog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop/facility.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "desktop/shell.hpp"
#include "e2e/support/screen.hpp"
#include "update/prompt.hpp"
#include "support/memory_limit.hpp"
#include "support/time_limit.hpp"
#include "toolkit_test.hpp"

// Last: its macros (None, Status, ...) would clash with names in the headers above.
#include <gdk/gdkx.h>

namespace vaelt::desktop {
namespace {

using namespace std::chrono_literals;

const MessageDialog kQuestion{.title = "Vaelt Desktop",
                              .message = "新しいバージョン 1.4.0 が利用可能です。",
                              .acceptLabel = "更新する",
                              .cancelLabel = "後で"};

// How a test ends the dialog once it is on the screen.
enum class End { Accept, Decline, Escape, CloseRequest, Destroy };

// The dialog as it was on the screen: its size and its buttons' places in it.
struct Shown {
  int width = 0;
  int height = 0;
  std::vector<GdkRectangle> buttons;
};

// The dialog's window and the toolkit's own connection to its display.
std::pair<_XDisplay*, unsigned long> xWindowOf(GtkWidget* dialog) {
  GdkWindow* window = gtk_widget_get_window(dialog);
  return {GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window)), GDK_WINDOW_XID(window)};
}

// Notes where each dialog was shown and how it looked on the screen, then
// ends it the way `end` says.
class Responder final : public ShellEvents {
 public:
  void dialogShown(GtkWidget* dialog) override {
    shownOn = std::this_thread::get_id();
    g_signal_connect_after(dialog, "map-event", G_CALLBACK(&Responder::mapped), this);
  }
  End end = End::Accept;
  std::optional<std::thread::id> shownOn;
  std::optional<Shown> shown;
  // The dialog on the screen, until it is destroyed.
  GtkWidget* open = nullptr;

 private:
  static gboolean mapped(GtkWidget* dialog, GdkEvent*, gpointer data) {
    auto* self = static_cast<Responder*>(data);
    Shown seen{.width = gtk_widget_get_allocated_width(dialog),
               .height = gtk_widget_get_allocated_height(dialog),
               .buttons = {}};
    for (const gint response : {1, 2}) {
      GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
      if (button == nullptr) continue;
      GdkRectangle place{0, 0, gtk_widget_get_allocated_width(button),
                         gtk_widget_get_allocated_height(button)};
      gtk_widget_translate_coordinates(button, dialog, 0, 0, &place.x, &place.y);
      seen.buttons.push_back(place);
    }
    self->shown = seen;
    self->open = dialog;
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer held) {
                       static_cast<Responder*>(held)->open = nullptr;
                     }),
                     self);
    // Ended from the loop, as a user's input would come.
    g_idle_add(&Responder::endShown, self);
    return FALSE;
  }

  static gboolean endShown(gpointer data) {
    auto* self = static_cast<Responder*>(data);
    GtkWidget* dialog = self->open;
    if (dialog == nullptr) return G_SOURCE_REMOVE;
    switch (self->end) {
      case End::Accept:
      case End::Decline:
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(
            GTK_DIALOG(dialog), self->end == End::Accept ? 1 : 2)));
        break;
      case End::Escape: {
        // Given the focus first, as a window manager gives it to a new dialog.
        const auto [display, window] = xWindowOf(dialog);
        if (auto pressed = e2e::pressKey(display, window, "Escape"); !pressed) {
          ADD_FAILURE() << pressed.error();
        }
        break;
      }
      case End::CloseRequest: {
        const auto [display, window] = xWindowOf(dialog);
        e2e::requestClose(display, window);
        break;
      }
      case End::Destroy:
        gtk_widget_destroy(dialog);
        break;
    }
    return G_SOURCE_REMOVE;
  }
};

class DialogTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (HasFatalFailure()) return;
    markMainThread();
    setShellEvents(&responder_);
    facility_ = makeDialogFacility();
    dialog_ = dynamic_cast<const Dialog*>(facility_.get());
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override { setShellEvents(nullptr); }

  // Asks `question` from a worker thread and runs the main thread's loop
  // until the answer comes; nothing when none comes in time (the worker is
  // then left waiting, and the test fails instead of hanging).
  std::optional<std::expected<bool, std::string>> ask(const MessageDialog& question) {
    struct Asked {
      std::optional<std::expected<bool, std::string>> answer;
      std::atomic<bool> answered = false;
    };
    auto asked = std::make_shared<Asked>();
    std::thread worker([asked, question, dialog = dialog_] {
      asked->answer = dialog->ask(question);
      asked->answered = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!asked->answered.load() && std::chrono::steady_clock::now() < deadline) {
      g_main_context_iteration(nullptr, FALSE);
      std::this_thread::sleep_for(1ms);
    }
    if (!asked->answered.load()) {
      if (responder_.open != nullptr) gtk_widget_destroy(responder_.open);
      worker.detach();
      return std::nullopt;
    }
    worker.join();
    return asked->answer;
  }

  Responder responder_;
  std::unique_ptr<Facility> facility_;
  const Dialog* dialog_ = nullptr;
};

TEST_F(DialogTest, AQuestionAskedBeforeTheLoopRunsIsShownByTheMainThread) {
  std::optional<std::expected<bool, std::string>> answer;
  std::atomic<bool> answered = false;
  std::thread worker([&] {
    answer = dialog_->ask(kQuestion);
    answered = true;
  });
  // The worker is well on its way before the loop starts.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(responder_.shownOn.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!answered.load() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(answered.load());
  worker.join();
  EXPECT_EQ(responder_.shownOn, std::this_thread::get_id());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, true);
}

// Escape and the window manager's close end the dialog without a button:
// that is no, like the decline button. A dialog that goes without ending
// (the shell destroying it) leaves no asker waiting.
TEST_F(DialogTest, OnlyTheAcceptButtonAnswersYes) {
  const std::pair<End, std::expected<bool, std::string>> cases[] = {
      {End::Accept, true},
      {End::Decline, false},
      {End::Escape, false},
      {End::CloseRequest, false},
      {End::Destroy, std::unexpected("the dialog ended without an answer")}};
  for (const auto& [end, expected] : cases) {
    SCOPED_TRACE(static_cast<int>(end));
    responder_.end = end;
    responder_.shown.reset();
    const auto answer = ask(kQuestion);
    ASSERT_TRUE(responder_.shown.has_value());
    ASSERT_TRUE(answer.has_value()) << "no answer";
    EXPECT_EQ(*answer, expected);
  }
}

// Whatever the title and the message hold, the dialog fits a 1024x768 screen
// with both buttons on it, and costs the process little memory: the prompt for
// a version as long as a manifest can hold shows it cut.
TEST_F(DialogTest, FitsASmallScreenWithBothButtonsOnIt) {
  const std::string longPreRelease = "1.4.0-" + std::string(20'000, 'a');
  const std::string longestVersion = "1.4.0-" + std::string(2'000'000, 'a');
  std::string manyLines;
  for (int line = 0; line < 300; ++line) manyLines += "line " + std::to_string(line) + "\n";
  struct Case {
    const char* name;
    std::string title;
    std::string message;
  };
  const Case cases[] = {
      {"the prompt", "アップデート", update::promptMessage("1.4.0")},
      {"a 20,000-character pre-release", "アップデート", update::promptMessage(longPreRelease)},
      {"a 2 MB version", "アップデート", update::promptMessage(longestVersion)},
      {"a word of 20,000 characters", "アップデート", std::string(20'000, 'a')},
      {"300 lines", "アップデート", manyLines},
      {"a title of 20,000 characters", std::string(20'000, 'a'), "1.4.0"},
  };
  for (const Case& shownCase : cases) {
    SCOPED_TRACE(shownCase.name);
    responder_.end = End::Decline;
    responder_.shown.reset();
    MessageDialog question = kQuestion;
    question.title = shownCase.title;
    question.message = shownCase.message;
    std::optional<std::expected<bool, std::string>> answer;
    {
      const testing_support::MemoryLimit limit(rlim_t{64} << 20);
      answer = ask(question);
    }
    ASSERT_TRUE(answer.has_value()) << "no answer";
    ASSERT_TRUE(responder_.shown.has_value());
    const Shown& shown = *responder_.shown;
    EXPECT_LE(shown.width, 1024);
    EXPECT_LE(shown.height, 768);
    ASSERT_EQ(shown.buttons.size(), 2u);
    for (const GdkRectangle& button : shown.buttons) {
      EXPECT_GE(button.x, 0);
      EXPECT_GE(button.y, 0);
      EXPECT_LE(button.x + button.width, shown.width);
      EXPECT_LE(button.y + button.height, shown.height);
    }
  }
}

// Whether the question was still queued when the loop ended or came after,
// the asker is not left waiting and nothing is shown. The end is for good, so
// it comes in a child process, and the other tests (or a repetition of this
// one) still have a loop.
TEST_F(DialogTest, OnceTheLoopHasEndedNoAnswerComes) {
  while (g_main_context_iteration(nullptr, FALSE) == TRUE) {
  }
  const auto outcome = testing_support::runWithTimeLimit(
      [this] {
        std::optional<std::expected<bool, std::string>> queuedBefore;
        std::thread worker([&] { queuedBefore = dialog_->ask(kQuestion); });
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (g_main_context_pending(nullptr) == FALSE &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(1ms);
        }
        endMainThreadWork();
        worker.join();
        std::optional<std::expected<bool, std::string>> askedAfter;
        std::thread late([&] { askedAfter = dialog_->ask(kQuestion); });
        late.join();
        std::string answers;
        for (const auto& answer : {queuedBefore, askedAfter}) {
          answers += !answer               ? "none"
                     : !answer->has_value() ? answer->error()
                     : **answer            ? "yes"
                                           : "no";
          answers += "; ";
        }
        return answers + (responder_.shownOn ? "shown" : "not shown");
      },
      30s);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "the event loop has ended; the event loop has ended; not shown");
}

}  // namespace
}  // namespace vaelt::desktop
