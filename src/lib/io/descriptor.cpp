#include "lib/io/descriptor.hpp"

#include <unistd.h>

#include <utility>

namespace vaelt::io {

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

Descriptor::~Descriptor() {
  // Whatever close reports, the number is free again; there is nobody left
  // to tell.
  if (fd_ >= 0) ::close(fd_);
}

int Descriptor::release() noexcept { return std::exchange(fd_, -1); }

}  // namespace vaelt::io
