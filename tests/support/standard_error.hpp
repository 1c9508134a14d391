// Standard error of the test process, caught in a file for a while, for code
// that reports on it from other threads.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "support/files.hpp"

namespace vaelt::testing_support {

class StandardErrorCapture {
 public:
  StandardErrorCapture() : path_(folder_.path() / "stderr") {
    saved_ = ::dup(STDERR_FILENO);
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    if (saved_ < 0 || file < 0 || ::dup2(file, STDERR_FILENO) < 0) std::abort();
    ::close(file);
  }
  ~StandardErrorCapture() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  StandardErrorCapture(const StandardErrorCapture&) = delete;
  StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;

  std::string text() const { return readFile(path_); }

  // What was written, once it ends in a line feed or `limit` has passed.
  std::string waitForLine(std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string written = text();
    while (!written.ends_with('\n') && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      written = text();
    }
    return written;
  }

 private:
  TempDir folder_;
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace vaelt::testing_support
