/*
 * Owns one heap block through data_, size_ and capacity_, where size_ never exceeds capacity_. A
 * move hands the block over and leaves the source empty. append grows the block with realloc
 * before copying the new bytes in.
 */
#include "lib/buffer/byte_buffer.hpp"

#include <cstdlib>
#include <cstring>
#include <utility>

namespace vaelt::buffer {

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  // Without this check a self-move would free the block and then keep the freed pointer.
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

ByteBuffer::~ByteBuffer() { std::free(data_); }

bool ByteBuffer::append(std::span<const std::uint8_t> bytes) noexcept {
  if (bytes.empty()) return true;
  // size_ never exceeds capacity_, so this difference cannot wrap.
  if (bytes.size() > capacity_ - size_) {
    // Growing by half keeps the number of moves logarithmic; each move of a
    // large block is a page remap, not a copy.
    std::size_t wanted = size_ + bytes.size();
    std::size_t grown = capacity_ + capacity_ / 2;
    // Capacity 100 and size 90 plus 20 bytes wants 110, and growth gives 150. From empty, growth
    // gives 0, so exactly the wanted size is taken.
    std::size_t capacity = grown > wanted ? grown : wanted;
    auto* moved = static_cast<std::uint8_t*>(std::realloc(data_, capacity));
    if (moved == nullptr) return false;
    // data_ changes only after success, because a failed realloc leaves the old block in place.
    data_ = moved;
    capacity_ = capacity;
  }
  std::memcpy(data_ + size_, bytes.data(), bytes.size());
  size_ += bytes.size();
  return true;
}

}  // namespace vaelt::buffer
