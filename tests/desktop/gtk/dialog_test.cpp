// The dialog facility's question, asked from a worker thread before the main
// thread's loop runs and after it ended.
#include "desktop/dialog.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <thread>

#include "desktop/facility.hpp"
#include "desktop/gtk/shell_state.hpp"
#include "desktop/shell.hpp"
#include "support/time_limit.hpp"
#include "toolkit_test.hpp"

namespace vaelt::desktop {
namespace {

using namespace std::chrono_literals;

const MessageDialog kQuestion{.title = "Vaelt Desktop",
                              .message = "新しいバージョン 1.4.0 が利用可能です。",
                              .acceptLabel = "更新する",
                              .cancelLabel = "後で"};

// Answers every dialog shown with its accept button, and notes the thread
// it was shown on.
class Answerer final : public ShellEvents {
 public:
  void dialogShown(GtkWidget* dialog) override {
    shownOn = std::this_thread::get_id();
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), acceptResponse());
    ASSERT_NE(button, nullptr);
    gtk_button_clicked(GTK_BUTTON(button));
  }
  std::optional<std::thread::id> shownOn;

 private:
  // The response of the button labelled as the accept button.
  static gint acceptResponse() { return 1; }
};

class DialogTest : public ToolkitTest {
 protected:
  void SetUp() override {
    ToolkitTest::SetUp();
    if (HasFatalFailure()) return;
    markMainThread();
    setShellEvents(&answerer_);
    facility_ = makeDialogFacility();
    dialog_ = dynamic_cast<const Dialog*>(facility_.get());
    ASSERT_NE(dialog_, nullptr);
  }
  void TearDown() override { setShellEvents(nullptr); }

  Answerer answerer_;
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
  EXPECT_FALSE(answerer_.shownOn.has_value());
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!answered.load() && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(answered.load());
  worker.join();
  EXPECT_EQ(answerer_.shownOn, std::this_thread::get_id());
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, true);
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
        return answers + (answerer_.shownOn ? "shown" : "not shown");
      },
      30s);
  ASSERT_TRUE(outcome) << outcome.error();
  EXPECT_EQ(*outcome, "the event loop has ended; the event loop has ended; not shown");
}

}  // namespace
}  // namespace vaelt::desktop
