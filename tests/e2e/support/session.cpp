/*
 * Gives each test's programs a private runtime: a temporary folder tree with HOME and the XDG
 * folders, an Xvfb display locked by a random cookie, and a session bus. Both daemons start
 * through startAnnouncing, which hands them a pipe as descriptor 3 and waits with readUntil for
 * the one line they write once they serve. That line is checked (the display number, a non-empty
 * bus address) before the Process is wrapped in its owning object. UserFolders owns its root and
 * removes it when destroyed, so a moved-from object holds an empty path and removes nothing.
 */
#include "e2e/support/session.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

namespace vaelt::e2e {

std::vector<std::string> entries(const Environment& environment) {
  std::vector<std::string> result;
  for (const auto& [name, value] : environment) result.push_back(name + "=" + value);
  return result;
}

std::expected<UserFolders, std::string> UserFolders::create() {
  std::string pattern = (std::filesystem::temp_directory_path() / "vaelt-e2e-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place in the string's own buffer, so `pattern` itself becomes
  // the created folder's path.
  if (mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(std::string("cannot make a temporary folder: ") + std::strerror(errno));
  }
  // Built before the loop so that any early return below destroys `folders`, and its destructor
  // removes the half-made tree.
  UserFolders folders{std::filesystem::path(pattern)};
  for (const auto& sub : {folders.home(), folders.configHome(), folders.dataHome(),
                          folders.cacheHome(), folders.runtimeDir(), folders.scratch()}) {
    std::error_code error;
    std::filesystem::create_directory(sub, error);
    if (error) return std::unexpected("cannot make " + sub.string() + ": " + error.message());
    // XDG_RUNTIME_DIR must be private to its user; the rest may as well be.
    chmod(sub.c_str(), 0700);
  }
  return folders;
}

UserFolders::UserFolders(UserFolders&& other) noexcept : root_(std::move(other.root_)) {
  // An empty root tells the destructor that this object no longer owns a tree.
  other.root_.clear();
}

UserFolders& UserFolders::operator=(UserFolders&& other) noexcept {
  if (this != &other) {
    // Swapping rather than overwriting hands this object's old tree to `other`, whose destructor
    // then removes it.
    std::swap(root_, other.root_);
  }
  return *this;
}

UserFolders::~UserFolders() {
  if (root_.empty()) return;
  std::error_code ignored;
  // A destructor has no way to report a failure, so whatever could not be removed stays.
  std::filesystem::remove_all(root_, ignored);
}

Environment UserFolders::variables() const {
  return {{"HOME", home().string()},
          {"XDG_CONFIG_HOME", configHome().string()},
          {"XDG_DATA_HOME", dataHome().string()},
          {"XDG_CACHE_HOME", cacheHome().string()},
          {"XDG_RUNTIME_DIR", runtimeDir().string()}};
}

std::string readUntil(int fd, bool (*complete)(const std::string&),
                      std::chrono::milliseconds limit) {
  std::string text;
  auto deadline = std::chrono::steady_clock::now() + limit;
  // Stops when `complete` holds, the deadline passes, poll times out or fails, or read reports end
  // of file or an error; EINTR retries with the time left worked out again.
  while (!complete(text)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    std::array<char, 256> buffer{};
    // Reads up to 256 bytes at a time, so the result can hold bytes past the point where
    // `complete` first became true.
    ssize_t got = read(fd, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    text.append(buffer.data(), static_cast<std::size_t>(got));
  }
  return text;
}

namespace {

// The completion test for announcements: one newline is enough.
bool hasLine(const std::string& text) { return text.find('\n') != std::string::npos; }

// One authority entry of family "wild" with an empty display number, which
// X clients take for any address and any display number.
std::string wildcardCookieEntry(const std::array<unsigned char, 16>& cookie) {
  // Each field is a two-byte big-endian length and then the bytes: the 18-character scheme name
  // goes out as 0x00 0x12 followed by its text, the 16-byte cookie as 0x00 0x10 followed by it.
  auto field = [](std::string_view bytes) {
    std::string out;
    out.push_back(static_cast<char>((bytes.size() >> 8) & 0xff));
    out.push_back(static_cast<char>(bytes.size() & 0xff));
    out.append(bytes);
    return out;
  };
  std::string entry = "\xff\xff";  // FamilyWild
  entry += field("");
  entry += field("");
  entry += field("MIT-MAGIC-COOKIE-1");
  entry += field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
  return entry;
}

// Closes whichever ends are still open when it goes out of scope.
struct Pipe {
  int readEnd = -1;
  int writeEnd = -1;
  ~Pipe() {
    if (readEnd >= 0) close(readEnd);
    if (writeEnd >= 0) close(writeEnd);
  }
  void closeWriteEnd() {
    close(writeEnd);
    writeEnd = -1;
  }
};

std::expected<void, std::string> makePipe(Pipe& pipe) {
  std::array<int, 2> ends{};
  // O_CLOEXEC keeps an exec from inheriting either end on its own.
  if (pipe2(ends.data(), O_CLOEXEC) != 0) {
    return std::unexpected(std::string("cannot make a pipe: ") + std::strerror(errno));
  }
  pipe.readEnd = ends[0];
  pipe.writeEnd = ends[1];
  return {};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::vector<std::string> pathOnly() {
  const char* path = std::getenv("PATH");
  // Only PATH reaches Xvfb, with a fixed fallback when PATH is unset.
  return {std::string("PATH=") + (path ? path : "/usr/bin:/bin")};
}

// Starts a daemon that writes one line to descriptor 3 once it serves (the
// display's number, the bus's address) and gives it with that line; an
// empty line when it wrote none in time.
std::expected<std::pair<Process, std::string>, std::string> startAnnouncing(
    std::string program, std::vector<std::string> args, std::vector<std::string> environment,
    const std::filesystem::path& folder, const std::string& logName) {
  Pipe announcement;
  if (auto made = makePipe(announcement); !made) return std::unexpected(made.error());
  auto daemon = Process::start({
      .program = std::move(program),
      .args = std::move(args),
      .environment = std::move(environment),
      .stdoutPath = folder / (logName + ".out"),
      .stderrPath = folder / (logName + ".err"),
      .passFds = {{announcement.writeEnd, 3}},
  });
  if (!daemon) return std::unexpected(daemon.error());
  // The parent's copy of the write end must close here; otherwise a daemon that exits without
  // writing leaves the pipe open and readUntil waits the full 30 seconds instead of seeing end of
  // file.
  announcement.closeWriteEnd();
  // An empty result means the daemon wrote no line in time or ended first; each caller decides
  // what that means.
  auto line = trimmed(readUntil(announcement.readEnd, hasLine, std::chrono::seconds(30)));
  return std::pair{std::move(*daemon), std::move(line)};
}

}  // namespace

std::expected<Display, std::string> Display::start(const std::filesystem::path& folder) {
  std::array<unsigned char, 16> cookie{};
  std::random_device random;
  for (auto& byte : cookie) byte = static_cast<unsigned char>(random() & 0xff);
  auto authority = folder / "xauthority";
  {
    std::ofstream out(authority, std::ios::binary | std::ios::trunc);
    // The failure check comes after the write, so both a failed open and a failed write are
    // reported.
    out << wildcardCookieEntry(cookie);
    if (!out) return std::unexpected("cannot write " + authority.string());
  }

  // Xvfb picks a free number on its own (-displayfd without a number) by
  // trying to listen, but listening sockets are per network namespace, so
  // tests in namespaces of their own would all take the same number and
  // share its files under /tmp. Its lock file is shared by everyone: name a
  // number and let the lock decide, moving on when it is taken.
  int first = 100 + static_cast<int>(random() % 800);
  std::string lastError;
  for (int attempt = 0; attempt < 64; ++attempt) {
    // With first at 437, the fourth attempt names :440; the 64 attempts cover numbers from 100 up
    // to at most 962.
    int number = first + attempt;
    auto started = startAnnouncing("Xvfb",
                                   {":" + std::to_string(number), "-displayfd", "3", "-screen", "0",
                                    std::to_string(kWidth) + "x" + std::to_string(kHeight) + "x24",
                                    "-nolisten", "tcp", "-auth", authority.string(), "-noreset"},
                                   pathOnly(), folder, "xvfb");
    if (!started) return std::unexpected(started.error());
    auto& [server, text] = *started;
    // With -displayfd, Xvfb writes the number it serves; anything else, including an empty line,
    // means the named number was taken or the server failed, so it is stopped and the next number
    // is tried.
    if (text == std::to_string(number)) return Display(std::move(server), number, authority);
    auto status = server.stop();
    lastError = "Xvfb did not start on :" + std::to_string(number) + " (" + describe(status) +
                "): " + server.stderrText();
  }
  // Only the last attempt's reason is kept for the message.
  return std::unexpected(lastError);
}

Environment Display::variables() const {
  return {{"DISPLAY", name()}, {"XAUTHORITY", authority_.string()}};
}

std::expected<SessionBus, std::string> SessionBus::start(const std::filesystem::path& folder,
                                                         const Environment& environment) {
  auto started =
      startAnnouncing("dbus-daemon",
                      {"--session", "--nofork", "--nopidfile",
                       "--address=unix:path=" + (folder / "bus").string(), "--print-address=3"},
                      entries(environment), folder, "dbus");
  if (!started) return std::unexpected(started.error());
  auto& [daemon, address] = *started;
  // An empty address means dbus-daemon printed nothing within readUntil's 30 seconds.
  if (address.empty()) {
    auto status = daemon.stop();
    return std::unexpected("the session bus did not start (" + describe(status) +
                           "): " + daemon.stderrText());
  }
  return SessionBus(std::move(daemon), address);
}

}  // namespace vaelt::e2e
