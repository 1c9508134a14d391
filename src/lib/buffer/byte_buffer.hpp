// A growable byte buffer for large downloads. It grows with realloc, which
// moves a large block by remapping its pages instead of copying it, so a body
// of N bytes costs about N bytes at its peak and is never copied over and
// over, as a doubling vector would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vaelt::buffer {

class ByteBuffer {
 public:
  ByteBuffer() = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  // False when memory ran out; the buffer then holds what it held before.
  [[nodiscard]] bool append(std::span<const std::uint8_t> bytes) noexcept;

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::size_t size() const noexcept { return size_; }

 private:
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

}  // namespace vaelt::buffer
