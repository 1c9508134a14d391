// Starts a program whose fsync and fdatasync calls, and those of everything
// it starts, wait for a supervisor:
//   responsiveness_hold_fsync PROGRAM [ARGUMENT...]
// Descriptor 3 is a unix socket; the listener of the held calls goes over it
// before the program starts, since the listener would not outlive the exec.
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/held_calls.hpp"

namespace {

constexpr int kSupervisor = 3;

bool sendDescriptor(int socket, int fd) {
  char byte = 0;
  iovec part{.iov_base = &byte, .iov_len = 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &message, MSG_NOSIGNAL) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENT...]\n", argv[0]);
    return 64;
  }
  // Sets no-new-privileges too, which the filter needs without privileges.
  const int listener = vaelt::testing_support::detail::holdCalls({SYS_fsync, SYS_fdatasync});
  if (listener < 0) {
    std::perror("installing the filter");
    return 71;
  }
  if (!sendDescriptor(kSupervisor, listener)) {
    std::perror("handing over the listener");
    return 71;
  }
  ::close(listener);
  ::close(kSupervisor);
  ::execv(argv[1], argv + 1);
  std::perror(argv[1]);
  return 127;
}
