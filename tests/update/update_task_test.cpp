// The update task on a running application without a window: what it writes
// and that it lets go of the shell when it has finished.
#include "update/update_task.hpp"

#include <gtest/gtest.h>

#include "config/updater_settings.hpp"
#include "support/standard_error.hpp"
#include "test_shell.hpp"

namespace vaelt::update {
namespace {

using testing::AnsweringDialog;
using testing::TestShell;

// Runs one task on `shell`, which the test gives up, and returns what it
// wrote once it let go of the shell.
std::string runTask(std::shared_ptr<TestShell> shell) {
  testing_support::StandardErrorCapture captured;
  const std::weak_ptr<const desktop::Services> watched = shell;
  startUpdateTask(desktop::ShellHandle(std::move(shell)));
  EXPECT_TRUE(testing::waitUntilReleased(watched)) << "the task holds on to the shell";
  return captured.text();
}

std::shared_ptr<TestShell> shellWithEndpoints(
    const json::Value& endpoints,
    std::shared_ptr<testing::DialogLog> dialogs = std::make_shared<testing::DialogLog>()) {
  json::Value settings = config::updaterSettingsValue("https://unused.example/", "KEY");
  settings["endpoints"] = endpoints;
  auto shell = TestShell::withUpdaterSettings(settings);
  shell->add(std::make_unique<desktop::UpdaterFacility>());
  shell->add(std::make_unique<AnsweringDialog>(true, std::move(dialogs)));
  return shell;
}

TEST(UpdateTask, AFailureIsOneLineWithThePrefixAndTheErrorsText) {
  EXPECT_EQ(runTask(shellWithEndpoints(json::Value::array())),
            "アップデートの確認に失敗しました: Updater does not have any endpoints set.\n");
}

TEST(UpdateTask, AnEndpointWithoutAnswerGivesTheClientsFailureForItsUrlAndAsksNobody) {
  auto dialogs = std::make_shared<testing::DialogLog>();
  const std::string written =
      runTask(shellWithEndpoints({"https://127.0.0.1:1/desktop/latest.json"}, dialogs));
  EXPECT_EQ(written,
            "アップデートの確認に失敗しました: error sending request for url "
            "(https://127.0.0.1:1/desktop/latest.json)\n");
  EXPECT_TRUE(dialogs->asked().empty());
}

TEST(UpdateTask, WithoutTheUpdaterFacilityItReportsTheFaultAndEnds) {
  auto shell = TestShell::withUpdaterSettings(
      config::updaterSettingsValue("https://d.example/latest.json", "KEY"));
  const std::string written = runTask(std::move(shell));
  EXPECT_NE(written.find("the update task runs without a registered updater facility"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("アップデートの確認に失敗しました"), std::string::npos) << written;
}

}  // namespace
}  // namespace vaelt::update
