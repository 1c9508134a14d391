// Starts a program whose calls of fsync, fdatasync and exit_group, and those
// of every process it starts, wait for the test: the descriptor through
// which the test answers them goes first over the socket at descriptor 3.
//   vaelt-e2e-hold-calls PROGRAM [ARGUMENT...]
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

#include "support/descriptor_passing.hpp"
#include "support/held_calls.hpp"

constexpr int kSocket = 3;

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
  if (!vaelt::testing_support::sendDescriptor(kSocket, listener)) {
    std::perror("cannot hand over the listener");
    return 71;
  }
  ::close(listener);
  ::close(kSocket);
  ::execv(argv[1], argv + 1);
  std::perror("cannot start the program");
  return 72;
}
