/*
 * Carries bytes between the line and the simulator's state, one poll() per pass. A pass finds the
 * earliest deadline, picks its descriptors from the current state, sleeps, then reads input,
 * decides an overdue partial frame, sends answers and shows what was logged on the way. On a plain
 * line, answers left in `state.unsent` make the next poll() wait for room as well as input. The
 * clock is read again after the sleep, so deadlines reached meanwhile are acted on in the same
 * pass.
 */
#include "camsim/event_loop.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>

#include "camsim/signals.h"

namespace viewpost::camsim {
namespace {

// Reads per pass before the answers and the output get their turn.
constexpr int kMaxReadsPerPass = 16;
constexpr std::size_t kReadSize = 4096;

std::optional<Seconds> earliest(std::optional<Seconds> a, std::optional<Seconds> b) {
  if (!a)
    return b;
  if (!b)
    return a;
  return std::min(*a, *b);
}

int timeoutFor(std::optional<Seconds> deadline, Seconds now, int maxWaitMs) {
  if (!deadline)
    return maxWaitMs;
  // Rounded up, so that the pass after the wake-up finds the deadline passed.
  const double ms = std::ceil((*deadline - now) * 1000.0);
  // A deadline already passed gives 0, so poll() returns at once; the one-day cap keeps the
  // conversion to int in range.
  const int untilDeadline = int(std::clamp(ms, 0.0, 86400000.0));
  // A negative maxWaitMs means no cap; std::min would pick it and sleep past the deadline.
  return maxWaitMs < 0 ? untilDeadline : std::min(maxWaitMs, untilDeadline);
}

LoopEnd lineFailed(const std::string& what) {
  return {StopReason::LineFailed, what + ": " + std::strerror(errno)};
}

/// Reads what the line holds into the simulator; the failure that ends the run, if any.
std::optional<LoopEnd> receive(SimState& state, const LoopIo& io, bool hungUp, Seconds now,
                               std::string& log) {
  std::uint8_t buffer[kReadSize];
  // At most 16 * 4096 = 65536 bytes a pass; anything left keeps the line readable, so the next
  // poll() returns at once.
  for (int i = 0; i < kMaxReadsPerPass; ++i) {
    const ssize_t count = read(io.lineFd, buffer, sizeof buffer);
    if (count > 0) {
      log += receiveBytes(state, std::span(buffer, std::size_t(count)), now);
      continue;
    }
    if (count == 0)
      return LoopEnd{StopReason::LineFailed, "the line was hung up"};
    if (errno == EINTR)
      continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK)
      return lineFailed("reading the line");
    // A hang-up with nothing to read would wake every poll() at once from now on.
    if (hungUp && i == 0)
      return LoopEnd{StopReason::LineFailed, "the line was hung up"};
    // Drained for now. A hang-up that came with bytes is left to the next pass, which ends the run
    // if its first read finds nothing.
    return std::nullopt;
  }
  return std::nullopt;
}

// A short write drops only the bytes taken, so the rest keeps its order. When the line is full,
// the remainder waits for passFds to poll for room.
std::optional<LoopEnd> sendAnswers(SimState& state, const LoopIo& io) {
  while (!state.unsent.empty()) {
    const ssize_t count = write(io.lineFd, state.unsent.data(), state.unsent.size());
    if (count > 0) {
      state.unsent.erase(state.unsent.begin(), state.unsent.begin() + count);
      continue;
    }
    if (count < 0 && errno == EINTR)
      continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
      return std::nullopt;
    return lineFailed("writing the line");
  }
  return std::nullopt;
}

}  // namespace

namespace {

/// The descriptors a pass polls: the line (or the network line's listener and connection),
/// then the wake pipe.
struct PassFds {
  pollfd fds[3];
  nfds_t count = 0;
  int line = -1;
  int listener = -1;
  int wake = -1;

  int add(int fd, short events) {
    fds[count] = {fd, events, 0};
    return static_cast<int>(count++);
  }
  short revents(int index) const { return index < 0 ? 0 : fds[index].revents; }
};

PassFds passFds(const SimState& state, const LoopIo& io) {
  PassFds fds;
  if (io.network != nullptr) {
    fds.listener = fds.add(io.network->listener(), POLLIN);
    if (io.network->connection() >= 0)
      fds.line = fds.add(io.network->connection(),
                         short(POLLIN | (io.network->hasOutgoing() ? POLLOUT : 0)));
  } else {
    // POLLOUT is asked for only while answers wait: an idle line usually has room, and poll()
    // would keep returning at once.
    fds.line = fds.add(io.lineFd, short(POLLIN | (state.unsent.empty() ? 0 : POLLOUT)));
  }
  if (io.wakeFd >= 0)
    fds.wake = fds.add(io.wakeFd, POLLIN);
  return fds;
}

/// A pass's traffic on a network line, which ends nothing: a console that goes is waited for
/// again.
void serveNetwork(SimState& state, NetworkLine& network, const PassFds& fds, Seconds now,
                  std::string& log) {
  std::string notes;
  if ((fds.revents(fds.listener) & POLLIN) != 0)
    notes += network.acceptConsole(now);
  if ((fds.revents(fds.line) & (POLLIN | POLLERR | POLLHUP)) != 0) {
    Bytes data;
    std::vector<std::string> settings;
    notes += network.readConsole(data, settings);
    for (const std::string& setting : settings)
      notes += settingLine(state, setting, now);
    // Logged before the data is handed over, so setting changes stand ahead of the packets read
    // with them, and then cleared so that the last remember() does not record them twice.
    remember(state, notes);
    log += notes;
    notes.clear();
    if (!data.empty())
      log += receiveBytes(state, data, now);
  }
  log += expirePartialFrame(state, now);
  notes += network.send(state.unsent);
  state.unsent.clear();
  remember(state, notes);
  log += notes;
}

}  // namespace

LoopEnd runPass(SimState& state, const LoopIo& io, int maxWaitMs) {
  Seconds now = io.clock();
  std::optional<Seconds> deadline =
      earliest(partialFrameDeadline(state), withheldTrafficDeadline(state));
  if (io.view != nullptr)
    deadline = earliest(deadline, io.view->nextRefresh(state));
  if (io.network != nullptr)
    deadline = earliest(deadline, io.network->negotiationDeadline());
  PassFds fds = passFds(state, io);
  const int ready = poll(fds.fds, fds.count, timeoutFor(deadline, now, maxWaitMs));
  // An interrupted poll() goes on with `ready` at -1: the descriptors are left alone, but signals
  // and deadlines are still looked at.
  if (ready < 0 && errno != EINTR)
    return lineFailed("poll");
  now = io.clock();

  bool redraw = false;
  // The pipe is drained before the signal state is read: a signal landing in between makes it
  // readable again and wakes the next pass.
  if (ready > 0 && (fds.revents(fds.wake) & POLLIN)) {
    drainWake(io.wakeFd);
    redraw = takeResize();
  }
  if (const int signal = stopSignal(); signal != 0) {
    const char* name = sigabbrev_np(signal);
    return {StopReason::Signal,
            name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal),
            signal};
  }

  std::string log;
  std::optional<LoopEnd> end;
  if (io.network != nullptr) {
    if (ready > 0)
      serveNetwork(state, *io.network, fds, now, log);
    else
      log += expirePartialFrame(state, now);
    const std::string notes = io.network->expireNegotiation(now);
    remember(state, notes);
    log += notes;
  } else {
    const short line = fds.revents(fds.line);
    if (ready > 0 && (line & (POLLIN | POLLERR | POLLHUP)))
      end = receive(state, io, (line & POLLHUP) != 0, now, log);
    // Comes after the read, so that a byte which has just arrived can complete the frame before it
    // is given up.
    log += expirePartialFrame(state, now);
    if (!end)
      end = sendAnswers(state, io);
  }
  log += summariseWithheldTraffic(state, now);

  if (io.view == nullptr) {
    writeAll(io.logFd, log);
  } else {
    // Asked again, since the traffic just handled may have changed what is moving. With a view,
    // the log text is not written here; it only triggers the redraw.
    const std::optional<Seconds> refresh = io.view->nextRefresh(state);
    if (redraw || !log.empty() || (refresh && now >= *refresh))
      io.view->draw(state, io.lineName, now);
  }
  return end.value_or(LoopEnd{});
}

LoopEnd runSimulator(SimState& state, const LoopIo& io) {
  for (;;) {
    LoopEnd end = runPass(state, io);
    if (end.reason != StopReason::None)
      return end;
  }
}

}  // namespace viewpost::camsim
