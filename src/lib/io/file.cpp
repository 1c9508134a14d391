/*
 * Reads a whole file in 4096-byte chunks until end of file, through a descriptor that closes
 * itself on every return.
 */
#include "lib/io/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "lib/io/descriptor.hpp"

namespace vaelt::io {

std::expected<std::string, Error> readFile(const std::filesystem::path& path) {
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return osFailure();
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      // A read cut short by a signal is tried again rather than reported.
      if (errno == EINTR) continue;
      return osFailure();
    }
    // Zero bytes means end of file, so an empty file gives an empty string.
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace vaelt::io
