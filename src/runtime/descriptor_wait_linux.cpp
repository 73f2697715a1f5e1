#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "runtime/descriptor_wait.h"
#include "runtime/errors.h"
#include "runtime/program.h"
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

WaitResult waitForDescriptor(int fd, short events, std::optional<WaitClock::time_point> deadline,
                             SignalsActedOn acting) {
  for (;;) {
    // The flags first: a signal that comes after this look writes to the pipe, which wakes the
    // poll below.
    if (actOnSignals(acting))
      return WaitResult::Signalled;
    pollfd fds[2];
    nfds_t count = 0;
    if (fd >= 0)
      fds[count++] = {fd, events, 0};
    const int wake = acting != SignalsActedOn::None ? signalWakeFd() : -1;
    if (wake >= 0)
      fds[count++] = {wake, POLLIN, 0};
    timespec timeout{};
    if (deadline) {
      const auto left = *deadline - WaitClock::now();
      if (left <= WaitClock::duration::zero())
        return WaitResult::TimedOut;
      timeout = timespecOf(left);
    }
    const int ready = ::ppoll(fds, count, deadline ? &timeout : nullptr, nullptr);
    if (ready < 0 && errno == EINTR)
      continue;
    if (ready < 0) {
      noteFatalCause({"", "ppoll failed: " + systemReason(errno)});
      raiseFatalError(kInternalError, here());
    }
    if (ready == 0)
      return WaitResult::TimedOut;
    if (wake >= 0 && fds[count - 1].revents != 0)
      drainSignalWake();  // the flags are looked at on the next turn
    if (fd >= 0 && (fds[0].revents & kHangUpEvents) != 0)
      return WaitResult::HungUp;
    if (fd >= 0 && (fds[0].revents & events) != 0)
      return WaitResult::Ready;
  }
}

WriteResult writeToDescriptor(int fd, std::string_view bytes, SignalsActedOn acting,
                              std::optional<WaitClock::duration> noProgressLimit) {
  while (!bytes.empty()) {
    std::optional<WaitClock::time_point> deadline;
    if (noProgressLimit)
      deadline = WaitClock::now() + *noProgressLimit;
    switch (waitForDescriptor(fd, POLLOUT, deadline, acting)) {
      case WaitResult::Ready:
        break;
      case WaitResult::Signalled:
        continue;
      case WaitResult::TimedOut:
        return WriteResult::TimedOut;
      case WaitResult::HungUp:
        errno = EPIPE;
        return WriteResult::Failed;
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

WriteResult writeForProgram(int fd, std::string_view bytes) {
  if (programEnding())
    return writeToDescriptor(fd, bytes, SignalsActedOn::None, kEndingWriteLimit);
  return writeToDescriptor(fd, bytes, SignalsActedOn::Ending);
}

}  // namespace viewpost::runtime
