// A first-in first-out queue of bytes with a fixed capacity, allocated once, for the line's
// receive and transmit queues. It does no locking: the line's mutex guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

namespace viewpost::line {

class ByteQueue {
 public:
  /// False when the memory cannot be had.
  bool allocate(std::size_t capacity) {
    bytes_.reset(new (std::nothrow) std::uint8_t[capacity]);
    capacity_ = bytes_ ? capacity : 0;
    clear();
    return bytes_ != nullptr;
  }

  std::size_t size() const { return count_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return count_ == 0; }
  bool full() const { return count_ == capacity_; }

  /// Only when not full.
  void push(std::uint8_t byte) {
    bytes_[(head_ + count_) % capacity_] = byte;
    ++count_;
  }

  /// Only when not empty.
  std::uint8_t pop() {
    const std::uint8_t byte = bytes_[head_];
    head_ = (head_ + 1) % capacity_;
    --count_;
    return byte;
  }

  /// The byte at a place from the oldest (0), which stays in the queue.
  std::uint8_t at(std::size_t index) const { return bytes_[(head_ + index) % capacity_]; }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  std::unique_ptr<std::uint8_t[]> bytes_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace viewpost::line
