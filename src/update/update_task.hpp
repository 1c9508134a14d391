// The update task: once per start, in the background, it checks the update
// endpoint, asks the user about a newer version and installs it on consent.
// The user sees nothing but the prompt; a failure is one line on standard
// error.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "runtime/async.hpp"
#include "desktop/shell_handle.hpp"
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
// The updater and the offer are shared with the operation that uses them,
// which may still be running when it hands its result over and the task
// goes on on another thread.
struct Checking {
  desktop::ShellHandle shell;
  // Released as soon as the check has given its result.
  std::shared_ptr<const Updater> updater;
};
struct Asking {
  desktop::ShellHandle shell;
  UpdateOffer offer;
};
struct Installing {
  desktop::ShellHandle shell;
  std::shared_ptr<const UpdateOffer> offer;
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

// What a pass comes to, for the shell to carry out: the failure line to
// write, if any, then whether to start the program again.
struct UpdateTaskEnd {
  std::optional<std::string> failureLine;  // without its line feed
  bool restart = false;
  // The failure's line left behind, written right after it.
  std::optional<std::string> leftBehindLine{};

  friend bool operator==(const UpdateTaskEnd&, const UpdateTaskEnd&) = default;
};

// The end after the installation: success starts the program again; a
// failure is its line, and starts the program again only when the pre-exit
// clean-up had closed its windows, since it would go on without one and
// without a way for the user to end it.
UpdateTaskEnd endAfterInstalling(const std::expected<void, UpdaterError>& applied,
                                 bool windowsClosed);

// Whether the prompt's answer, as the pool for blocking work hands it over,
// means yes: a blocking call that ended without an answer, or a dialog that
// could give none, is a no, and says nothing.
bool answeredYes(const std::expected<std::expected<bool, std::string>,
                                     runtime::BlockingFailure>& answer);

// Writes the failure line and the line it left behind, tells a test build that the task has ended, then
// restarts the program when `end` asks for it.
void actOnTaskEnd(const UpdateTaskEnd& end, const desktop::ShellHandle& shell);

// Receives the end of a pass and the shell handle the task held.
using UpdateTaskFinish = std::function<void(UpdateTaskEnd, desktop::ShellHandle)>;

// One pass of the task: build the updater, check, ask, download, verify and
// install; `finish` gets what is left to do. It gives up its worker while it
// waits for the network or for the user's answer. Relies on the updater and
// dialog facilities being registered; without one it reports the fault and
// ends.
runtime::Task checkForUpdate(UpdateTask task, UpdateTaskFinish finish);

// Spawns the task, detached, on the run time.
void startUpdateTask(desktop::ShellHandle shell);

}  // namespace vaelt::update
