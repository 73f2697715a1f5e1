#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "runtime/crash_record.h"

namespace viewpost::runtime {
namespace {

/// How long a descriptor without room may hold the handler up, each.
constexpr long kMostWaitNs = 200'000'000;

template <std::size_t N>
class KeptBytes {
 public:
  void keep(std::span<const std::uint8_t> bytes) {
    const int next = 1 - current_.load(std::memory_order_relaxed);
    Slot& slot = slots_[next];
    slot.length = std::min(bytes.size(), N);
    std::copy_n(bytes.begin(), slot.length, slot.bytes);
    current_.store(next, std::memory_order_release);
  }

  std::span<const std::uint8_t> bytes() const {
    const Slot& slot = slots_[current_.load(std::memory_order_acquire)];
    return {slot.bytes, slot.length};
  }

 private:
  struct Slot {
    std::uint8_t bytes[N];
    std::size_t length = 0;
  };
  Slot slots_[2];
  std::atomic<int> current_{0};
};

static_assert(std::atomic<int>::is_always_lock_free);

std::atomic<int> terminalFd{-1};
termios terminalSettings{};
KeptBytes<kMostCrashDisplayBytes> displayRestore;
std::atomic<int> lineFd{-1};
KeptBytes<kMostCrashStopBytes> stops;
enum Acting : int { kNotYet, kActing, kDone };
std::atomic<int> acting{kNotYet};

long nanosecondsNow() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1'000'000'000L + now.tv_nsec;
}

// A descriptor that blocks would hold the handler for as long as the other side takes nothing:
// it is made non-blocking, and each wait for room is bounded.
void writeWithin(int fd, std::span<const std::uint8_t> bytes) {
  if (fd < 0 || bytes.empty())
    return;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0)
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  const long giveUp = nanosecondsNow() + kMostWaitNs;
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written > 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    const long left = giveUp - nanosecondsNow();
    if (written == 0 || errno != EAGAIN || left <= 0)
      return;
    pollfd room{fd, POLLOUT, 0};
    const timespec timeout{0, left};
    ::ppoll(&room, 1, &timeout, nullptr);
  }
}

}  // namespace

void keepTerminalForCrash(int fd, const ::termios& settings) {
  terminalFd.store(-1, std::memory_order_relaxed);
  terminalSettings = settings;
  terminalFd.store(fd, std::memory_order_release);
}

void keepDisplayRestoreForCrash(std::string_view bytes) {
  displayRestore.keep({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

void keepLineForCrash(int fd) {
  lineFd.store(fd, std::memory_order_release);
}

void keepStopsForCrash(std::span<const std::uint8_t> bytes) {
  stops.keep(bytes);
}

void actOnCrashRecord() {
  int before = kNotYet;
  if (!acting.compare_exchange_strong(before, kActing)) {
    // A crash on another thread is at it, and its end is the process's: this thread waits for it
    // rather than end the process first.
    if (before == kActing) {
      for (;;)
        ::pause();
    }
    return;
  }
  const int savedErrno = errno;
  // The camera first: what it does matters more than what the screen shows.
  writeWithin(lineFd.load(std::memory_order_acquire), stops.bytes());
  const int terminal = terminalFd.load(std::memory_order_acquire);
  if (terminal >= 0) {
    const std::span<const std::uint8_t> display = displayRestore.bytes();
    writeWithin(terminal, display);
    if (!display.empty())
      ::tcflush(terminal, TCIFLUSH);
    while (::tcsetattr(terminal, TCSANOW, &terminalSettings) != 0 && errno == EINTR) {
    }
  }
  acting.store(kDone);
  errno = savedErrno;
}

}  // namespace viewpost::runtime
