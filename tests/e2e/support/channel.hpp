// The test's end of the control channel of the program's test builds:
//   events   the program appends one JSON object per line to the file named
//            by VAELT_TEST_EVENTS;
//   commands the program reads one JSON object per line from the FIFO named
//            by VAELT_TEST_COMMANDS.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/support/process.hpp"
#include "e2e/support/session.hpp"

namespace vaelt::e2e {

using Json = nlohmann::json;

struct Event {
  std::size_t index;  // its place among all events
  Json value;
};

// The process id an event names as its writer; 0 when it names none.
pid_t writerOf(const Json& event);

struct WindowState {
  std::string title;
  int width;  // the inner area
  int height;
  // The inner area's place on the screen, when the program reports it.
  std::optional<int> x;
  std::optional<int> y;
};

class Channel {
 public:
  // Makes an empty events file and the commands FIFO in `folder`.
  static std::expected<Channel, std::string> create(const std::filesystem::path& folder);

  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  ~Channel();

  // VAELT_TEST_EVENTS and VAELT_TEST_COMMANDS for the program.
  Environment variables() const;
  const std::filesystem::path& eventsPath() const { return eventsPath_; }

  // Gives the waits one process: they take only the events it wrote (by
  // their "pid"), fail on an error event of its own, and fail as soon as it
  // has ended (with what it wrote on standard error) instead of at their
  // time limit. With none, the waits take every writer's events and fail on
  // any error event.
  void watch(Process* process) { watched_ = process; }
  Process* watched() const { return watched_; }

  // The events written so far, whole lines only; a line that is not JSON is
  // kept as a JSON string.
  const std::vector<Json>& events();
  // How many events there are now: a mark to wait for later ones.
  std::size_t mark() { return events().size(); }

  // The first event of the watched process from index `since` on that
  // `matches`; an error event of that process before it fails the wait.
  std::expected<Event, std::string> waitFor(const std::function<bool(const Json&)>& matches,
                                            std::chrono::milliseconds limit, std::size_t since = 0);
  // The first event named `name` (and with "url" equal to `url` when given)
  // of the watched process.
  std::expected<Event, std::string> waitForEvent(std::string_view name,
                                                 std::chrono::milliseconds limit,
                                                 std::size_t since = 0, std::string_view url = {});

  // Writes one command line; waits up to `limit` for the program to open the
  // FIFO the first time.
  std::expected<void, std::string> send(const Json& command,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
  // Writes one command line now, whether or not the program reads the FIFO
  // yet: the line waits there until it does.
  std::expected<void, std::string> sendAhead(const Json& command);
  // Runs `script` in the main frame and gives its value, or the script's
  // error as the error.
  std::expected<Json, std::string> eval(std::string_view script,
                                        std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::expected<void, std::string> navigate(std::string_view url);
  std::expected<WindowState, std::string> windowState(
      std::chrono::milliseconds limit = std::chrono::seconds(20));
  std::expected<void, std::string> close();

 private:
  Channel(std::filesystem::path eventsPath, std::filesystem::path commandsPath)
      : eventsPath_(std::move(eventsPath)), commandsPath_(std::move(commandsPath)) {}
  std::string describeEvents() const;

  std::filesystem::path eventsPath_;
  std::filesystem::path commandsPath_;
  int writer_ = -1;
  std::uintmax_t readOffset_ = 0;
  std::string partialLine_;
  std::vector<Json> events_;
  long nextId_ = 1;
  Process* watched_ = nullptr;
};

}  // namespace vaelt::e2e
