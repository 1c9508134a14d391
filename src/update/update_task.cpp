#include "update/update_task.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "desktop/dialog.hpp"
#include "desktop/failure.hpp"
#include "desktop/updater_facility.hpp"
#include "lib/io/error_line.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/prompt.hpp"

namespace vaelt::update {

using namespace task_state;

std::string failureLine(const UpdaterError& error) {
  return std::string(kFailurePrefix) + error.text();
}

runtime::Task checkForUpdate(UpdateTask task) {
  const auto fail = [&task](const UpdaterError& error) {
    io::writeErrorLine(failureLine(error));
    task.state = Finished{};
  };

  auto& notStarted = std::get<NotStarted>(task.state);
  const auto* facility =
      notStarted.shell.facilityAs<desktop::UpdaterFacility>(desktop::kUpdaterFacilityName);
  if (facility == nullptr || !facility->settings()) {
    runtime::reportFailure("the update task runs without a registered updater facility");
    task.state = Finished{};
    co_return;
  }
  auto updater = buildUpdater(notStarted.shell, *facility->settings());
  if (!updater) {
    fail(updater.error());
    co_return;
  }
  task.state = Checking{std::move(notStarted.shell), std::move(*updater)};

  // Every awaited operation is a named local, never a temporary of the
  // co_await expression: g++ 12 destroys a lambda made in such an expression
  // twice, which frees any string it captured (the prompt's) twice.
  runtime::Completion<CheckOutcome> checking([&task](std::function<void(CheckOutcome)> done) {
    check(std::get<Checking>(task.state).updater, std::move(done));
  });
  CheckOutcome checked = co_await checking;
  if (!checked) {
    fail(checked.error());
    co_return;
  }
  if (!checked->has_value()) {
    task.state = Finished{};
    co_return;
  }
  // Leaving Checking releases the updater, before the prompt exists.
  task.state = Asking{std::move(std::get<Checking>(task.state).shell), std::move(**checked)};
  checked->reset();

  auto& asking = std::get<Asking>(task.state);
  const auto* dialogs = asking.shell.facilityAs<desktop::Dialog>(desktop::kDialogFacilityName);
  if (dialogs == nullptr) {
    runtime::reportFailure("the update task runs without a registered dialog facility");
    task.state = Finished{};
    co_return;
  }
  // A blocking call that ended without an answer, or a dialog that could
  // give none, is a no, and says nothing.
  auto showPrompt = runtime::onBlockingPool(
      [prompt = UpdatePrompt(*dialogs, asking.offer.version)] { return prompt.showAndWait(); });
  const auto answer = co_await showPrompt;
  if (!answer || !*answer || !**answer) {
    task.state = Finished{};
    co_return;
  }

  task.state = Installing{std::move(asking.shell), std::move(asking.offer)};
  auto& installing = std::get<Installing>(task.state);
  // The clean-up closes every window before the installer starts; when the
  // start then fails, the program would go on with no window and no way for
  // the user to end it.
  auto cleanedUp = std::make_shared<std::atomic<bool>>(false);
  if (auto cleanUp = std::move(installing.offer.onBeforeExit)) {
    installing.offer.onBeforeExit = [cleanUp = std::move(cleanUp), cleanedUp] {
      cleanedUp->store(true);
      cleanUp();
    };
  }
  runtime::Completion<std::expected<void, UpdaterError>> applying(
      [&installing](std::function<void(std::expected<void, UpdaterError>)> done) {
        applyUpdate(
            installing.offer, [](std::size_t, std::optional<std::uint64_t>) {}, [] {},
            std::move(done));
      });
  const auto applied = co_await applying;
  if (!applied) {
    const bool windowsGone = cleanedUp->load();
    desktop::ShellHandle shell = installing.shell;
    fail(applied.error());
    // Started again, the program shows its window as at any start.
    if (windowsGone) shell.restart();
    co_return;
  }
  installing.shell.restart();
}

void startUpdateTask(desktop::ShellHandle shell) {
  spawn(checkForUpdate(UpdateTask(std::move(shell))));
}

}  // namespace vaelt::update
