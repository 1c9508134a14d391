// File descriptors with one owner.
#pragma once

namespace vaelt::io {

// An open file descriptor, closed when its owner goes; a negative number
// stands for none. Moved, the descriptor changes owner and is still closed
// once.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
  Descriptor& operator=(Descriptor&& other) noexcept;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor();

  int get() const noexcept { return fd_; }
  // The number, now the caller's to close.
  int release() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace vaelt::io
