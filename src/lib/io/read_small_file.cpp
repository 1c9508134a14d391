#include "lib/io/read_small_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "lib/io/descriptor.hpp"

namespace vaelt::io {

std::expected<std::string, Error> readSmallFile(const std::filesystem::path& path,
                                                std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO waits for a writer, for good if none
  // comes. A regular file reads the same either way.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return osFailure();
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return osFailure();
  if (!S_ISREG(status.st_mode)) return std::unexpected(Error::withMessage("not a regular file"));
  if (status.st_size < 0 || static_cast<std::uintmax_t>(status.st_size) > limit) {
    return osFailure(EFBIG);
  }

  // Up to one byte more than the limit is read, so that a file that grew
  // since fstat is refused like one that was too large from the start.
  const std::size_t most = limit + 1;
  std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == bytes.size()) {
      if (have >= most) break;
      bytes.resize(std::min(most, 2 * have));
    }
    const ssize_t got = ::read(fd.get(), bytes.data() + have, bytes.size() - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return osFailure();
    }
    if (got == 0) break;
    have += static_cast<std::size_t>(got);
  }
  if (have > limit) return osFailure(EFBIG);
  bytes.resize(have);
  return bytes;
}

}  // namespace vaelt::io
