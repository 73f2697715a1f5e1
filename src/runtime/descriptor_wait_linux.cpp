#include <poll.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/descriptor_wait.h"
#include "runtime/errors.h"
#include "runtime/program_end.h"
#include "runtime/signals.h"
#include "runtime/system_reason.h"

namespace viewpost::runtime {
namespace {

/// The most one write() is given after a poll found room. A pipe or terminal that polls
/// writable has at least this much room, so even a blocking descriptor takes it without waiting.
constexpr std::size_t kWritePiece = 256;

constexpr short kHangUpEvents = POLLHUP | POLLERR | POLLNVAL;

timespec timespecOf(WaitClock::duration duration) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration);
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(duration - seconds);
  return {static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

/// ppoll() refuses more entries than RLIMIT_NOFILE allows open files (EINVAL), though they are
/// open already: a limit lowered while the program runs (prlimit), or one below the standard
/// streams at start, would fail every wait, the end's included. pselect() is bound only by
/// FD_SETSIZE, so such a wait is made with it. It tells a hang-up or an error as the events asked
/// for; the read or write that follows finds it.
int selectInstead(pollfd* fds, int count, const timespec* timeout) {
  fd_set readable;
  fd_set writable;
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  int highest = -1;
  for (int i = 0; i < count; ++i) {
    const int fd = fds[i].fd;
    if (fd < 0)
      continue;
    if (fd >= FD_SETSIZE) {
      errno = EINVAL;
      return -1;
    }
    if ((fds[i].events & POLLIN) != 0)
      FD_SET(fd, &readable);
    if ((fds[i].events & POLLOUT) != 0)
      FD_SET(fd, &writable);
    highest = std::max(highest, fd);
  }
  const int ready = ::pselect(highest + 1, &readable, &writable, nullptr, timeout, nullptr);
  for (int i = 0; ready > 0 && i < count; ++i) {
    const int fd = fds[i].fd;
    if (fd >= 0)
      fds[i].revents = static_cast<short>((FD_ISSET(fd, &readable) ? POLLIN : 0) |
                                          (FD_ISSET(fd, &writable) ? POLLOUT : 0));
  }
  return ready;
}

/// Acts on what has come; true when the wait is to return Signalled.
bool actOnSignals(SignalsActedOn acting) {
  switch (acting) {
    case SignalsActedOn::All:
      if (!signalsPending())
        return false;
      serviceSignals();
      return true;
    case SignalsActedOn::Ending:
      if (endingSignalPending())
        serviceEndingSignals();
      return false;
    case SignalsActedOn::None:
      break;
  }
  return false;
}

}  // namespace

DescriptorWait waitForDescriptor(int fd, short events, int wake,
                                 std::optional<WaitClock::time_point> deadline, int otherWake) {
  // ppoll() passes over an entry whose descriptor is negative; one asked for no events would
  // still report a hang-up.
  pollfd fds[3] = {{events != 0 ? fd : -1, events, 0}, {wake, POLLIN, 0}, {otherWake, POLLIN, 0}};
  timespec timeout{};
  if (deadline)
    timeout = timespecOf(std::max(*deadline - WaitClock::now(), WaitClock::duration::zero()));
  const int count = otherWake >= 0 ? 3 : 2;
  const timespec* bound = deadline ? &timeout : nullptr;
  int ready = ::ppoll(fds, count, bound, nullptr);
  if (ready < 0 && errno == EINVAL)
    ready = selectInstead(fds, count, bound);
  if (ready < 0)
    return {errno == EINTR ? WaitEnd::Interrupted : WaitEnd::Failed};
  if (ready == 0)
    return {WaitEnd::TimedOut};
  if (fds[1].revents != 0)
    return {WaitEnd::Woken, fds[0].revents};
  return {fds[2].revents != 0 ? WaitEnd::OtherWoken : WaitEnd::Ready, fds[0].revents};
}

WaitEnd waitActingOnSignals(int fd, short events, std::optional<WaitClock::time_point> deadline,
                            SignalsActedOn acting, int otherWake) {
  for (;;) {
    // The flags first: a signal that comes after this look writes to the pipe, which wakes the
    // wait below.
    if (actOnSignals(acting))
      return WaitEnd::Signalled;
    if (deadline && *deadline <= WaitClock::now())
      return WaitEnd::TimedOut;
    const int wake = acting != SignalsActedOn::None ? signalWakeFd() : -1;
    const DescriptorWait wait = waitForDescriptor(fd, events, wake, deadline, otherWake);
    switch (wait.end) {
      case WaitEnd::Failed:
        noteFatalCause({"", "ppoll failed: " + systemReason(errno)});
        raiseFatalError(kInternalError, here());
      case WaitEnd::TimedOut:
        return WaitEnd::TimedOut;
      case WaitEnd::Interrupted:
        continue;  // the flags are looked at first
      case WaitEnd::Woken:
        drainSignalWake();  // the flags are looked at on the next turn
        break;
      case WaitEnd::OtherWoken:
        return WaitEnd::OtherWoken;
      case WaitEnd::Ready:
      case WaitEnd::Signalled:
      case WaitEnd::HungUp:
      case WaitEnd::GaveUp:
        break;
    }
    // Bytes that came before a hang-up or an error are read first: the read after the last of
    // them finds the end.
    if ((wait.events & events & POLLIN) != 0)
      return WaitEnd::Ready;
    if ((wait.events & kHangUpEvents) != 0)
      return WaitEnd::HungUp;
    if ((wait.events & events) != 0)
      return WaitEnd::Ready;
  }
}

namespace {

/// Writes the bytes each time the descriptor has room, acting on signals as `acting` says; with a
/// noProgressLimit, gives up once the descriptor has taken nothing for that long.
WriteResult writeToDescriptor(int fd, std::string_view bytes, SignalsActedOn acting,
                              std::optional<WaitClock::duration> noProgressLimit = std::nullopt) {
  while (!bytes.empty()) {
    std::optional<WaitClock::time_point> deadline;
    if (noProgressLimit)
      deadline = WaitClock::now() + *noProgressLimit;
    switch (waitActingOnSignals(fd, POLLOUT, deadline, acting)) {
      case WaitEnd::Signalled:
      case WaitEnd::OtherWoken:
        continue;
      case WaitEnd::TimedOut:
        return WriteResult::TimedOut;
      case WaitEnd::HungUp:
        errno = EPIPE;
        return WriteResult::Failed;
      case WaitEnd::Ready:
      case WaitEnd::Woken:
      case WaitEnd::Interrupted:
      case WaitEnd::GaveUp:
      case WaitEnd::Failed:
        break;
    }
    const ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kWritePiece));
    if (written < 0 && (errno == EINTR || errno == EAGAIN))
      continue;
    if (written <= 0)
      return WriteResult::Failed;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return WriteResult::Written;
}

}  // namespace

WriteResult writeForProgram(int fd, std::string_view bytes) {
  if (programEnding())
    return writeToDescriptor(fd, bytes, SignalsActedOn::None, kEndingWriteLimit);
  return writeToDescriptor(fd, bytes, SignalsActedOn::Ending);
}

}  // namespace viewpost::runtime
