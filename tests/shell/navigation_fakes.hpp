// A shell without a window, for the tenant memory and the window rules: a
// recording default handler, a configuration folder of the test's choosing,
// and a capture of the failure lines written to standard error.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/shell_handle.hpp"
#include "lib/io/error_line.hpp"
#include "lib/url/url.hpp"
#include "support/files.hpp"

namespace vaelt::fakes {

class RecordingOpener : public desktop::Opener {
 public:
  void openUrl(std::string_view address, Done done) const override {
    opened.emplace_back(address);
    if (onOpen) onOpen();
    if (failure) return done(std::unexpected(*failure));
    done({});
  }

  mutable std::vector<std::string> opened;
  std::optional<std::string> failure;
  // Runs inside the hand-off, to look at the program's state at that moment.
  std::function<void()> onOpen;
};

class FakeServices : public desktop::Services {
 public:
  // No folder means the configuration folder cannot be resolved.
  explicit FakeServices(std::optional<std::filesystem::path> configDir)
      : configDir_(std::move(configDir)) {}

  // The rules never read the application context.
  const config::AppContext& context() const override { std::abort(); }
  const desktop::Opener& opener() const override { return opener_; }
  std::expected<std::filesystem::path, std::string> appConfigDir() const override {
    if (!configDir_) return std::unexpected(std::string("unknown path"));
    return *configDir_;
  }

  RecordingOpener& recordingOpener() { return opener_; }

 private:
  std::optional<std::filesystem::path> configDir_;
  RecordingOpener opener_;
};

struct FakeShell {
  explicit FakeShell(std::optional<std::filesystem::path> configDir)
      : services(std::make_shared<FakeServices>(std::move(configDir))), handle(services) {}

  RecordingOpener& opener() { return services->recordingOpener(); }

  std::shared_ptr<FakeServices> services;
  desktop::ShellHandle handle;
};

// A URL the test knows to be valid.
inline url::Url parseUrl(std::string_view text) {
  auto parsed = url::Url::parse(text);
  if (!parsed) {
    std::fprintf(stderr, "does not parse: %.*s\n", static_cast<int>(text.size()), text.data());
    std::abort();
  }
  return *std::move(parsed);
}

// The file's bytes, or nothing when there is no such file.
inline std::optional<std::string> fileContent(const std::filesystem::path& path) {
  if (!std::filesystem::is_regular_file(path)) return std::nullopt;
  return testing_support::readFile(path);
}

using testing_support::TempDir;

// Sends standard error into a pipe while it lives; lines() reads what came.
// A pipe, not a file, so a test that limits file sizes still sees the lines.
class StderrCapture {
 public:
  StderrCapture() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) std::abort();
    read_ = fds[0];
    ::fcntl(read_, F_SETFL, O_NONBLOCK);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
  }
  ~StderrCapture() {
    io::finishErrorLines(std::chrono::seconds(10));
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(read_);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Every line written so far, each without its line feed; a final line that
  // lacks its line feed is marked, so the test sees it.
  std::vector<std::string> lines() {
    io::finishErrorLines(std::chrono::seconds(10));
    char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(read_, buffer, sizeof buffer);
      if (got <= 0) break;
      received_.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < received_.size()) {
      const std::size_t end = received_.find('\n', start);
      if (end == std::string::npos) {
        result.push_back(received_.substr(start) + "<no line feed>");
        break;
      }
      result.push_back(received_.substr(start, end - start));
      start = end + 1;
    }
    return result;
  }

 private:
  int read_ = -1;
  int saved_ = -1;
  std::string received_;
};

}  // namespace vaelt::fakes
