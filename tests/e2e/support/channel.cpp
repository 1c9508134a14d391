/*
 * The test's side of a line-based control channel to a program under test. create makes an empty
 * events file and a commands FIFO. events() reads only the bytes added since the last call and
 * turns each whole line into a JSON value; events_ only ever grows, so an index taken with mark()
 * stays valid. waitFor polls that list, and eval, navigate, windowState and close go through send,
 * which opens the FIFO once and keeps it open. Callers take mark() before sending, so that a reply
 * written at once is not missed.
 */
#include "e2e/support/channel.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace vaelt::e2e {
namespace {

// Each wait reads the events file again this often, so a 20 second limit means about 2000 reads.
constexpr auto kPollInterval = std::chrono::milliseconds(10);

// Joins a label with the system's text for an error code.
std::string errnoText(std::string_view what, int code) {
  return std::string(what) + ": " + std::strerror(code);
}

// A text member of an event; empty when it is missing or not a text.
std::string textOf(const Json& event, const char* key) {
  // A line kept as a plain JSON string yields empty text here, so it never matches an event name.
  if (!event.is_object()) return {};
  auto found = event.find(key);
  return found != event.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

// A process id is never 0, so an event without an integer "pid" never counts as the watched
// process's event.
pid_t writerOf(const Json& event) {
  if (!event.is_object()) return 0;
  auto found = event.find("pid");
  return found != event.end() && found->is_number_integer() ? found->get<pid_t>() : 0;
}

std::expected<Channel, std::string> Channel::create(const std::filesystem::path& folder) {
  // A program that dies with the FIFO open must fail the next write, not
  // end the test process.
  signal(SIGPIPE, SIG_IGN);
  // The events file is truncated, so events from an earlier run in the same folder are not read:
  // readOffset_ starts at 0.
  Channel channel(folder / "events.jsonl", folder / "commands.fifo");
  {
    std::ofstream events(channel.eventsPath_, std::ios::trunc);
    if (!events) return std::unexpected("cannot make " + channel.eventsPath_.string());
  }
  std::error_code ignored;
  // mkfifo fails when the path exists, so any earlier FIFO is removed first; a missing file is the
  // normal case, so the error is ignored.
  std::filesystem::remove(channel.commandsPath_, ignored);
  if (mkfifo(channel.commandsPath_.c_str(), 0600) != 0) {
    return std::unexpected(errnoText("cannot make " + channel.commandsPath_.string(), errno));
  }
  return channel;
}

// The moved-from channel gets -1 as writer_, so its destructor does not close the descriptor this
// one now owns.
Channel::Channel(Channel&& other) noexcept
    : eventsPath_(std::move(other.eventsPath_)),
      commandsPath_(std::move(other.commandsPath_)),
      writer_(std::exchange(other.writer_, -1)),
      readOffset_(other.readOffset_),
      partialLine_(std::move(other.partialLine_)),
      events_(std::move(other.events_)),
      nextId_(other.nextId_),
      watched_(other.watched_) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    // Our own descriptor is closed before the other's is taken, or it would stay open with nothing
    // left to close it.
    if (writer_ >= 0) ::close(writer_);
    eventsPath_ = std::move(other.eventsPath_);
    commandsPath_ = std::move(other.commandsPath_);
    writer_ = std::exchange(other.writer_, -1);
    readOffset_ = other.readOffset_;
    partialLine_ = std::move(other.partialLine_);
    events_ = std::move(other.events_);
    nextId_ = other.nextId_;
    watched_ = other.watched_;
  }
  return *this;
}

Channel::~Channel() {
  if (writer_ >= 0) ::close(writer_);
}

Environment Channel::variables() const {
  return {{"VAELT_TEST_EVENTS", eventsPath_.string()},
          {"VAELT_TEST_COMMANDS", commandsPath_.string()}};
}

// The file is opened again on each call and read from readOffset_ onward. A trailing line without
// its newline stays in partialLine_ until a later call reads the rest, so a line written in two
// parts becomes one event.
const std::vector<Json>& Channel::events() {
  int fd = open(eventsPath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    std::array<char, 64 * 1024> buffer{};
    for (;;) {
      ssize_t got = pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(readOffset_));
      if (got < 0 && errno == EINTR) continue;
      // 0 means the program has written nothing more yet; any other read error also ends this
      // round, and the next call tries again from the same offset.
      if (got <= 0) break;
      readOffset_ += static_cast<std::uintmax_t>(got);
      partialLine_.append(buffer.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
  }
  std::size_t start = 0;
  for (auto end = partialLine_.find('\n'); end != std::string::npos;
       end = partialLine_.find('\n', start)) {
    std::string line = partialLine_.substr(start, end - start);
    start = end + 1;
    // Blank lines are skipped, so they take no index.
    if (line.empty()) continue;
    // With exceptions turned off, bad JSON gives a discarded value instead of throwing; the raw
    // line is then kept as a string.
    Json value = Json::parse(line, nullptr, false);
    events_.push_back(value.is_discarded() ? Json(line) : std::move(value));
  }
  // Only the consumed whole lines are dropped. For example, after reading {"a":1} with its newline
  // and then {"b", one event is added and {"b" waits here.
  partialLine_.erase(0, start);
  return events_;
}

std::string Channel::describeEvents() const {
  std::string text = std::to_string(events_.size()) + " events";
  // The message stays short on long runs: with 30 events it reads "30 events, the last 12:" and
  // lists indices 18 to 29.
  std::size_t first = events_.size() > 12 ? events_.size() - 12 : 0;
  if (first > 0) text += ", the last 12";
  text += ":";
  for (std::size_t i = first; i < events_.size(); ++i) text += "\n  " + events_[i].dump();
  return text;
}

std::expected<Event, std::string> Channel::waitFor(const std::function<bool(const Json&)>& matches,
                                                   std::chrono::milliseconds limit,
                                                   std::size_t since) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // checked only moves forward, so across polls each event is tested once per wait.
  std::size_t checked = since;
  for (;;) {
    // Whether the program had ended is taken before the last read, so that
    // what it wrote just before it ended is still seen.
    bool ended = watched_ != nullptr && watched_->poll().has_value();
    const auto& all = events();
    for (; checked < all.size(); ++checked) {
      const Json& event = all[checked];
      // With a watched process, events from other writers and events with no pid are passed over,
      // even error events.
      if (watched_ != nullptr && writerOf(event) != watched_->pid()) continue;
      // The index is the event's place in events_, so the caller can pass it, or a later mark, as
      // the next wait's since.
      if (matches(event)) return Event{checked, event};
      // The program could not do what the test asked: nothing awaited after
      // the request will come.
      if (textOf(event, "event") == "error") {
        return std::unexpected("the program reported an error: " + textOf(event, "message") +
                               "; " + describeEvents());
      }
    }
    // This runs after the scan, so an event written just before the program ended has already had
    // its chance to match.
    if (ended) {
      return std::unexpected("the program ended (" + describe(*watched_->poll()) +
                             ") before the awaited event; " + describeEvents() +
                             "\nits standard error:\n" + watched_->stderrText());
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return std::unexpected("the awaited event did not come in time; " + describeEvents());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::expected<Event, std::string> Channel::waitForEvent(std::string_view name,
                                                        std::chrono::milliseconds limit,
                                                        std::size_t since, std::string_view url) {
  auto result = waitFor(
      [&](const Json& event) {
        // An empty url accepts the named event at any address.
        return textOf(event, "event") == name && (url.empty() || textOf(event, "url") == url);
      },
      limit, since);
  if (!result) {
    return std::unexpected("waiting for \"" + std::string(name) + "\"" +
                           (url.empty() ? "" : " at " + std::string(url)) + ": " + result.error());
  }
  return result;
}

std::expected<void, std::string> Channel::send(const Json& command,
                                               std::chrono::milliseconds limit) {
  if (writer_ < 0) {
    // Opening for writing without a reader fails at once (ENXIO) instead of
    // blocking, so the wait can have a limit.
    auto deadline = std::chrono::steady_clock::now() + limit;
    // ENXIO means the program has not opened the reading end yet; any other error fails at once.
    for (;;) {
      writer_ = open(commandsPath_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer_ >= 0) break;
      if (errno != ENXIO) return std::unexpected(errnoText("cannot open the commands FIFO", errno));
      if (watched_ != nullptr && watched_->poll()) {
        return std::unexpected("the program ended (" + describe(*watched_->poll()) +
                               ") without opening the commands FIFO");
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        return std::unexpected("the program did not open the commands FIFO in time");
      }
      std::this_thread::sleep_for(kPollInterval);
    }
    // Once open, writes block instead of failing with EAGAIN when the FIFO is full, so a long
    // command waits for the program to read it.
    fcntl(writer_, F_SETFL, fcntl(writer_, F_GETFL) & ~O_NONBLOCK);
  }
  // dump() without an indent gives one line and escapes newlines inside strings, so each command
  // is exactly one line.
  std::string line = command.dump() + "\n";
  std::string_view rest = line;
  // write may take only part of the line, so the loop writes the rest until none is left.
  while (!rest.empty()) {
    ssize_t written = write(writer_, rest.data(), rest.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoText("cannot write a command", errno));
    }
    rest.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<void, std::string> Channel::sendAhead(const Json& command) {
  if (writer_ < 0) {
    // Open for reading too, which never waits for a reader and keeps what is
    // written in the FIFO until the program opens it; this end never reads.
    writer_ = open(commandsPath_.c_str(), O_RDWR | O_CLOEXEC);
    if (writer_ < 0) return std::unexpected(errnoText("cannot open the commands FIFO", errno));
  }
  // After the first call writer_ is open, so send only writes and never waits for a reader.
  return send(command);
}

std::expected<Json, std::string> Channel::eval(std::string_view script,
                                               std::chrono::milliseconds limit) {
  // Each eval gets a new id, starting at 1, so its result event can be told apart from those of
  // earlier evals.
  long id = nextId_++;
  // The mark is taken before sending, so a result written before waitFor starts is still found.
  std::size_t since = mark();
  if (auto sent = send({{"command", "eval"}, {"id", id}, {"script", script}}, limit); !sent) {
    return std::unexpected(sent.error());
  }
  auto result = waitFor(
      [id](const Json& event) {
        return textOf(event, "event") == "script-result" && event.contains("id") &&
               event["id"] == id;
      },
      limit, since);
  if (!result) return std::unexpected("eval " + std::to_string(id) + ": " + result.error());
  if (result->value.contains("error")) {
    const auto& error = result->value["error"];
    // A string error is returned as it is; any other error value comes back as its JSON text.
    return std::unexpected(error.is_string() ? error.get<std::string>() : error.dump());
  }
  // A result without "value" gives a null JSON value instead of an error.
  return result->value.value("value", Json());
}

std::expected<void, std::string> Channel::navigate(std::string_view url) {
  // Returns as soon as the line is written; tests wait for the load themselves, from a mark taken
  // before this call.
  return send({{"command", "navigate"}, {"url", url}});
}

std::expected<void, std::string> Channel::close() { return send({{"command", "close"}}); }

std::expected<WindowState, std::string> Channel::windowState(std::chrono::milliseconds limit) {
  std::size_t since = mark();
  if (auto sent = send({{"command", "window-state"}}, limit); !sent) {
    return std::unexpected(sent.error());
  }
  auto event = waitForEvent("window", limit, since);
  if (!event) return std::unexpected(event.error());
  const auto& value = event->value;
  // Width and height must both be integers, or the event is an error.
  if (!value.contains("width") || !value["width"].is_number_integer() ||
      !value.contains("height") || !value["height"].is_number_integer()) {
    return std::unexpected("a window event without its size: " + value.dump());
  }
  WindowState state{textOf(value, "title"), value["width"].get<int>(), value["height"].get<int>(),
                    std::nullopt, std::nullopt};
  // A position is kept only when both x and y are integers; otherwise both stay empty.
  if (value.contains("x") && value["x"].is_number_integer() && value.contains("y") &&
      value["y"].is_number_integer()) {
    state.x = value["x"].get<int>();
    state.y = value["y"].get<int>();
  }
  return state;
}

}  // namespace vaelt::e2e
