// FileDescriptor: the one owner of an open file descriptor, which it closes when it goes. The
// line's devices, the terminal, the camera simulator and the tests hold their descriptors in it.
#pragma once

#include <unistd.h>

#include <utility>

namespace viewpost::runtime {

class FileDescriptor {
 public:
  /// -1 (or any negative value, as a failed open() returns) holds nothing.
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    if (this != &other)
      reset(std::exchange(other.fd_, -1));
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

  /// Closes the descriptor held, if any, and holds fd instead.
  void reset(int fd = -1) {
    if (fd_ >= 0)
      ::close(fd_);  // never retried: Linux has released the descriptor even on EINTR
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace viewpost::runtime
