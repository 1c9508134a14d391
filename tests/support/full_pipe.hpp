// A pipe filled to the brim whose reader never reads: what a process has for
// standard error when whoever took its output stopped reading (a terminal
// program suspended, a log reader that hangs).
#pragma once

#include <fcntl.h>
#include <unistd.h>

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

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace vaelt::testing_support
