// A pipe filled to the brim whose reader never reads: what a process has for
// standard error when whoever took its output stopped reading (a terminal
// program suspended, a log reader that hangs).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace vaelt::testing_support {

class FullPipe {
 public:
  // Both ends close at exec; a descriptor handed to a child under another
  // number stays open there. writer() is negative when no pipe could be made.
  FullPipe() {
    if (::pipe2(fds_, O_CLOEXEC) != 0) return;
    // Filled without waiting, then made blocking again, as a child's
    // standard error would be.
    ::fcntl(fds_[1], F_SETFL, O_NONBLOCK);
    const std::string block(4096, '.');
    while (::write(fds_[1], block.data(), block.size()) > 0) {
    }
    ::fcntl(fds_[1], F_SETFL, 0);
  }
  ~FullPipe() {
    for (const int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  FullPipe(const FullPipe&) = delete;
  FullPipe& operator=(const FullPipe&) = delete;

  int reader() const { return fds_[0]; }
  int writer() const { return fds_[1]; }

  // What the pipe holds now, read without waiting.
  std::string readWithoutWaiting() const {
    std::string text;
    char buffer[4096];
    pollfd ready{.fd = reader(), .events = POLLIN, .revents = 0};
    while (::poll(&ready, 1, 0) == 1) {
      const ssize_t got = ::read(reader(), buffer, sizeof buffer);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
  }

  // `read`, all that was read from the pipe, without what filled it.
  static std::string withoutFilling(const std::string& read) {
    return read.substr(std::min(read.size(), read.find_first_not_of('.')));
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace vaelt::testing_support
