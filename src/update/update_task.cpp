#include "update/update_task.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <utility>

#include "config/app_context.hpp"
#include "desktop/dialog.hpp"
#include "runtime/report.hpp"
#include "desktop/test_hooks.hpp"
#include "desktop/updater_facility.hpp"
#include "lib/io/error_line.hpp"
#include "update/check.hpp"
#include "update/install.hpp"
#include "update/package_sweep.hpp"
#include "update/prompt.hpp"

namespace vaelt::update {

using namespace task_state;

std::string failureLine(const UpdaterError& error) {
  return std::string(kFailurePrefix) + error.text();
}

UpdateTaskEnd endAfterInstalling(const std::expected<void, UpdaterError>& applied,
                                 bool windowsClosed) {
  if (applied) return UpdateTaskEnd{.failureLine = std::nullopt, .restart = true};
  return UpdateTaskEnd{.failureLine = failureLine(applied.error()),
                       .restart = windowsClosed,
                       .leftBehindLine = applied.error().leftBehind()};
}

bool answeredYes(const std::expected<std::expected<bool, std::string>,
                                     runtime::BlockingFailure>& answer) {
  return answer.has_value() && answer->has_value() && **answer;
}

void actOnTaskEnd(const UpdateTaskEnd& end, const desktop::ShellHandle& shell) {
  if (end.failureLine && end.leftBehindLine) {
    io::writeErrorLines({*end.failureLine, *end.leftBehindLine});
  } else if (end.failureLine) {
    io::writeErrorLine(*end.failureLine);
  }
  desktop::test_hooks::updateTaskEnded(end.failureLine, end.restart);
  // Started again, the program shows its window as at any start.
  if (end.restart) shell.restart();
}

namespace {

// Leaves the task Finished and hands `end`, with the shell handle it held, to
// `finish`.
void finishTask(UpdateTask& task, const UpdateTaskFinish& finish, UpdateTaskEnd end) {
  std::optional<desktop::ShellHandle> shell;
  std::visit(
      [&shell](auto& current) {
        if constexpr (requires { current.shell; }) shell.emplace(std::move(current.shell));
      },
      task.state);
  task.state = Finished{};
  if (shell) finish(std::move(end), std::move(*shell));
}

UpdateTaskEnd failed(const UpdaterError& error) {
  return UpdateTaskEnd{
      .failureLine = failureLine(error), .restart = false, .leftBehindLine = error.leftBehind()};
}

}  // namespace

runtime::Task checkForUpdate(UpdateTask task, UpdateTaskFinish finish) {
  const auto end = [&task, &finish](UpdateTaskEnd ending) {
    finishTask(task, finish, std::move(ending));
  };

  auto& notStarted = std::get<NotStarted>(task.state);
  // Beside the check, so that a slow disk holds up neither it nor the window.
  startPackageSweep(notStarted.shell.context().packageMetadata.name);
  const auto* facility =
      notStarted.shell.facilityAs<desktop::UpdaterFacility>(desktop::kUpdaterFacilityName);
  if (facility == nullptr || !facility->settings()) {
    runtime::reportFailure("the update task runs without a registered updater facility");
    end({});
    co_return;
  }
  auto built = buildUpdater(notStarted.shell, *facility->settings());
  if (!built) {
    end(failed(built.error()));
    co_return;
  }
  task.state = Checking{std::move(notStarted.shell),
                        std::make_shared<const Updater>(std::move(*built))};

  // Every awaited operation is a named local, never a temporary of the
  // co_await expression: g++ 12 destroys a lambda made in such an expression
  // twice, which frees any string it captured (the prompt's) twice.
  // The operations own what they use: their callback resumes the task, which
  // may go on on another worker while the operation still unwinds.
  runtime::Completion<CheckOutcome> checking(
      [updater = std::get<Checking>(task.state).updater](
          std::function<void(CheckOutcome)> done) mutable {
        const Updater& checked = *updater;
        check(checked, [updater = std::move(updater),
                        done = std::move(done)](CheckOutcome outcome) mutable {
          // The task's copy is then the last: leaving Checking releases the
          // updater.
          updater.reset();
          done(std::move(outcome));
        });
      });
  CheckOutcome checked = co_await checking;
  if (!checked) {
    end(failed(checked.error()));
    co_return;
  }
  if (!checked->has_value()) {
    end({});
    co_return;
  }
  // Leaving Checking releases the updater, before the prompt exists.
  task.state = Asking{std::move(std::get<Checking>(task.state).shell), std::move(**checked)};
  checked->reset();

  auto& asking = std::get<Asking>(task.state);
  const auto* dialogs = asking.shell.facilityAs<desktop::Dialog>(desktop::kDialogFacilityName);
  if (dialogs == nullptr) {
    runtime::reportFailure("the update task runs without a registered dialog facility");
    end({});
    co_return;
  }
  auto showPrompt = runtime::onBlockingPool(
      [prompt = UpdatePrompt(*dialogs, asking.offer.version)] { return prompt.showAndWait(); });
  const auto answer = co_await showPrompt;
  if (!answeredYes(answer)) {
    end({});
    co_return;
  }

  UpdateOffer offer = std::move(asking.offer);
  // The clean-up closes every window before the installer starts; whether it
  // ran decides what a failed start leads to.
  auto cleanedUp = std::make_shared<std::atomic<bool>>(false);
  if (auto cleanUp = std::move(offer.onBeforeExit)) {
    offer.onBeforeExit = [cleanUp = std::move(cleanUp), cleanedUp] {
      cleanedUp->store(true);
      cleanUp();
    };
  }
  task.state = Installing{std::move(asking.shell),
                          std::make_shared<const UpdateOffer>(std::move(offer))};
  runtime::Completion<std::expected<void, UpdaterError>> applying(
      [offer = std::get<Installing>(task.state).offer](
          std::function<void(std::expected<void, UpdaterError>)> done) mutable {
        const UpdateOffer& offered = *offer;
        applyUpdate(
            offered, [](std::size_t, std::optional<std::uint64_t>) {}, [] {},
            [offer = std::move(offer),
             done = std::move(done)](std::expected<void, UpdaterError> applied) {
              done(std::move(applied));
            });
      });
  const auto applied = co_await applying;
  end(endAfterInstalling(applied, cleanedUp->load()));
}

void startUpdateTask(desktop::ShellHandle shell) {
  spawn(checkForUpdate(UpdateTask(std::move(shell)), &actOnTaskEnd));
}

}  // namespace vaelt::update
