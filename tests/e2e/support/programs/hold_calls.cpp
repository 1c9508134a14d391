// Starts a program whose calls of fsync, fdatasync and exit_group, and those
// of every process it starts, wait for the test: the descriptor through
// which the test answers them goes first over the socket at descriptor 3.
//   vaelt-e2e-hold-calls PROGRAM [ARGUMENT...]
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "support/held_calls.hpp"

namespace {

constexpr int kSocket = 3;

bool sendDescriptor(int socket, int fd) {
  char byte = '!';
  iovec data{.iov_base = &byte, .iov_len = 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(socket, &message, 0) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: vaelt-e2e-hold-calls PROGRAM [ARGUMENT...]\n", stderr);
    return 64;
  }
  const int listener =
      vaelt::testing_support::detail::holdCalls({SYS_fsync, SYS_fdatasync, SYS_exit_group});
  if (listener < 0) {
    std::perror("cannot hold calls");
    return 70;
  }
  if (!sendDescriptor(kSocket, listener)) {
    std::perror("cannot hand over the listener");
    return 71;
  }
  ::close(listener);
  ::close(kSocket);
  ::execv(argv[1], argv + 1);
  std::perror("cannot start the program");
  return 72;
}
