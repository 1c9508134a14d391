// The default handler of a test's user folders: appends each address it is
// given to a file, one line per address, in one write so that handlers
// started at the same time do not mix their lines.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: recorder RECORD-FILE [ADDRESS...]\n", stderr);
    return 2;
  }
  int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  int status = 0;
  for (int i = 2; i < argc; ++i) {
    std::string line = std::string(argv[i]) + "\n";
    if (write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      std::perror(argv[1]);
      status = 1;
    }
  }
  close(fd);
  return status;
}
