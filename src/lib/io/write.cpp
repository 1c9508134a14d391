#include "lib/io/write.hpp"

#include <unistd.h>

#include <cerrno>

namespace vaelt::io {

std::expected<void, Error> writeAll(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return osFailure();
    }
    // Taking nothing without an error would make the loop spin for ever.
    if (written == 0) return std::unexpected(Error::withMessage("failed to write whole buffer"));
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace vaelt::io
