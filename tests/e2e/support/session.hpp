// What a test's programs run in: user folders of their own, an X display of
// their own and a session bus of their own, all gone when the test ends.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e/support/process.hpp"

namespace vaelt::e2e {

// Environment variables by name.
using Environment = std::map<std::string, std::string>;

// "NAME=value" entries for a child process.
std::vector<std::string> entries(const Environment& environment);

// A temporary folder with HOME and the XDG base folders inside it; removed
// with everything in it when the object goes.
class UserFolders {
 public:
  static std::expected<UserFolders, std::string> create();

  UserFolders(UserFolders&& other) noexcept;
  UserFolders& operator=(UserFolders&& other) noexcept;
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;
  ~UserFolders();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path configHome() const { return root_ / "config"; }
  std::filesystem::path dataHome() const { return root_ / "data"; }
  std::filesystem::path cacheHome() const { return root_ / "cache"; }
  std::filesystem::path runtimeDir() const { return root_ / "runtime"; }
  // For the harness's own files: logs, the channel, records, screenshots.
  std::filesystem::path scratch() const { return root_ / "scratch"; }

  // HOME and XDG_*_HOME / XDG_RUNTIME_DIR pointing into the folder.
  Environment variables() const;

 private:
  explicit UserFolders(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

// Xvfb with one 1920x1080x24 screen on a free display number, reachable only
// through its local socket and only with the cookie in its own authority
// file.
class Display {
 public:
  static constexpr int kWidth = 1920;
  static constexpr int kHeight = 1080;

  static std::expected<Display, std::string> start(const std::filesystem::path& folder);

  int number() const { return number_; }
  std::string name() const { return ":" + std::to_string(number_); }
  const std::filesystem::path& authority() const { return authority_; }
  // DISPLAY and XAUTHORITY.
  Environment variables() const;

 private:
  Display(Process server, int number, std::filesystem::path authority)
      : server_(std::move(server)), number_(number), authority_(std::move(authority)) {}
  Process server_;
  int number_;
  std::filesystem::path authority_;
};

// A private session bus, so that nothing a test starts reaches the user's
// bus or makes one of its own that would outlive the test.
class SessionBus {
 public:
  static std::expected<SessionBus, std::string> start(const std::filesystem::path& folder,
                                                      const Environment& environment);
  const std::string& address() const { return address_; }

 private:
  SessionBus(Process daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}
  Process daemon_;
  std::string address_;
};

// Reads from `fd` until `complete` holds for what was read, the writer closes
// it, or `limit` passes; gives what was read.
std::string readUntil(int fd, bool (*complete)(const std::string&),
                      std::chrono::milliseconds limit);

}  // namespace vaelt::e2e
