// The update task: once per start, in the background, it checks the update
// endpoint, asks the user about a newer version and installs it on consent.
// The user sees nothing but the prompt; a failure is one line on standard
// error.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "desktop/shell_handle.hpp"
#include "runtime/async.hpp"
#include "update/update_offer.hpp"
#include "update/updater.hpp"
#include "update/updater_error.hpp"

namespace vaelt::update {

inline constexpr std::string_view kFailurePrefix = "アップデートの確認に失敗しました: ";

// The failure line without its line feed.
std::string failureLine(const UpdaterError& error);

// What the task holds in each state; it passes through them in this order,
// never back.
namespace task_state {
struct NotStarted {
  desktop::ShellHandle shell;
};
struct Checking {
  desktop::ShellHandle shell;
  Updater updater;  // released as soon as the check has given its result
};
struct Asking {
  desktop::ShellHandle shell;
  UpdateOffer offer;
};
struct Installing {
  desktop::ShellHandle shell;
  UpdateOffer offer;
};
struct Finished {};
}  // namespace task_state

using UpdateTaskState =
    std::variant<task_state::NotStarted, task_state::Checking, task_state::Asking,
                 task_state::Installing, task_state::Finished>;

struct UpdateTask {
  explicit UpdateTask(desktop::ShellHandle shell)
      : state(task_state::NotStarted{std::move(shell)}) {}

  UpdateTaskState state;
};

// One pass of the task: build the updater, check, ask, download, verify and
// install, restart. It gives up its worker while it waits for the network
// or for the user's answer. Relies on the updater and dialog facilities
// being registered; without one it reports the fault and ends.
runtime::Task checkForUpdate(UpdateTask task);

// Spawns the task, detached, on the run time.
void startUpdateTask(desktop::ShellHandle shell);

}  // namespace vaelt::update
