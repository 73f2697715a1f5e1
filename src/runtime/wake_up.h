// WakeUp: an eventfd that one thread makes readable to end another thread's wait on it (the
// wake-up of waitForDescriptor). A wake-up that could not be made is empty: fd() is -1, which no
// wait watches, and wake() does nothing.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

#include "runtime/file_descriptor.h"

namespace viewpost::runtime {

class WakeUp {
 public:
  /// An empty one; make() gives one that can wake.
  WakeUp() = default;
  /// A new eventfd, or an empty wake-up (errno says why) where the host has none to give.
  static WakeUp make() { return WakeUp(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)); }

  explicit operator bool() const { return static_cast<bool>(fd_); }
  int fd() const { return fd_.get(); }

  /// Readable from now on, until clear().
  void wake() const {
    if (!fd_)
      return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(fd_.get(), &one, sizeof one);
  }
  /// No longer readable, until the next wake().
  void clear() const {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t taken = ::read(fd_.get(), &count, sizeof count);
  }

 private:
  explicit WakeUp(int fd) : fd_(fd) {}

  FileDescriptor fd_;
};

}  // namespace viewpost::runtime
