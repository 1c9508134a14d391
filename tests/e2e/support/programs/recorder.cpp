// The default handler of a test's user folders: appends each address it is
// given to a file, one line per address, in one write so that handlers
// started at the same time do not mix their lines. When
// VAELT_E2E_HANDLER_START names a file, it first appends there how it was
// started: its blocked and ignored signals as the system shows them, and the
// engine's variable that the program sets for itself alone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

void recordStart(const char* path) {
  std::string lines;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:") || line.starts_with("SigIgn:")) lines += line + "\n";
  }
  const char* engine = std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER");
  lines += std::string("engine ") + (engine != nullptr ? engine : "unset") + "\n";
  std::ofstream(path, std::ios::app) << lines;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: recorder RECORD-FILE [ADDRESS...]\n", stderr);
    return 2;
  }
  if (const char* start = std::getenv("VAELT_E2E_HANDLER_START")) recordStart(start);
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
