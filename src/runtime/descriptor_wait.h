// Waiting on a file descriptor, and writing to one without ever blocking past a signal.
//
// waitForDescriptor is the program's one wait on a descriptor: a ppoll() on the descriptor and
// a wake-up descriptor until a deadline, so that a waiting program costs nothing and whoever
// holds the wake-up can cut the wait short (a pselect() where a limit of open files lowered
// below them makes ppoll() refuse them). It only says what ended the wait; what to do about
// it is its callers'. The line's threads wake with the device's stop wake-up (line/device_wait.h).
// The program's thread wakes with the signal wake-up pipe (signals.h) in waitActingOnSignals,
// which acts on the signals that came: all of them (the waits for keys and the sleeps), only
// those that end the program (the writes, inside which a redraw cannot run), or none (the writes
// of the termination, which are bounded by time instead). A wait may watch a second wake-up
// beside the signals', such as the terminal's for the camera line's activity, which ends it.
#pragma once

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

namespace viewpost::runtime {

using WaitClock = std::chrono::steady_clock;

/// What ended a wait: the one answer of the program's waits and of the line's. Each wait says
/// which of these it ends with.
enum class WaitEnd {
  Ready,        ///< what was waited for has come: the descriptor's events, the modem lines up
  Woken,        ///< the wake-up descriptor is readable (in the line's waits, the device's stop)
  OtherWoken,   ///< the other wake-up descriptor is readable
  TimedOut,     ///< the deadline passed first
  Interrupted,  ///< a signal's handler ran (EINTR)
  Signalled,    ///< signals came that the wait acts on, and it ended for them
  HungUp,       ///< what the wait is on will never be ready: a hang-up, an error, a device lost
  GaveUp,       ///< the program is ending, and the time it gives the wait has passed
  Failed,       ///< the wait itself failed; errno says why
};

/// What ended one waitForDescriptor.
struct DescriptorWait {
  WaitEnd end = WaitEnd::TimedOut;
  /// The descriptor's events as ppoll() found them, with Ready, Woken and OtherWoken alike.
  short events = 0;
};

/// Blocks until fd has one of `events` (or a hang-up or an error), `wake` is readable, the
/// deadline passes (nullopt: never) or a signal's handler runs. With fd -1 or no events the wait
/// watches only the wake-up and the deadline: a sleep, which no hang-up of fd cuts short. With
/// wake -1 nothing cuts it short. `otherWake`, when not -1, is a second wake-up, reported after
/// `wake` and before the descriptor. A deadline already past still looks once, without waiting.
/// Ends Ready (the events, a hang-up or an error alike), Woken, OtherWoken, TimedOut,
/// Interrupted or Failed (ppoll() failed).
DescriptorWait waitForDescriptor(int fd, short events, int wake,
                                 std::optional<WaitClock::time_point> deadline, int otherWake = -1);

/// Runs a system call again while a signal interrupts it (-1 with EINTR), for the calls that must
/// not fail for that: the handlers do not restart calls, so that the waits end at once.
template <typename Call>
auto uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR)
      return result;
  }
}

enum class SignalsActedOn { All, Ending, None };

/// The program thread's wait: waitForDescriptor with the signal wake-up pipe, until fd (if not
/// -1) has one of `events`, the deadline (if any) passes, or a signal comes that the wait acts
/// on, or `otherWake` (if not -1) is readable. Ends Ready (the events asked for; a wait for bytes
/// that finds some with a hang-up or an error is Ready, so that they are read before the end),
/// TimedOut, Signalled (signals came and were acted on, SignalsActedOn::All, without ending the
/// program), HungUp (the descriptor reports a hang-up or an error, and no bytes when they were
/// asked for) or OtherWoken (left readable). A
/// failing ppoll ends the program with "Internal error".
WaitEnd waitActingOnSignals(int fd, short events, std::optional<WaitClock::time_point> deadline,
                            SignalsActedOn acting, int otherWake = -1);

enum class WriteResult {
  Written,   ///< every byte was taken
  Failed,    ///< the descriptor hung up or the write failed; errno says why (EPIPE: hung up)
  TimedOut,  ///< no byte was taken for noProgressLimit; the rest is not written
};

/// Once the program is ending, how long a descriptor may take no byte before the rest of what is
/// written to it is given up: a terminal or a pipe that stalls must not hold up the end.
inline constexpr std::chrono::milliseconds kEndingWriteLimit{50};

/// Writes the bytes, each time the descriptor has room. Never blocks in write() past a signal:
/// it writes only what the descriptor has room for. While the program runs, acts on the signals
/// that end it; once it is ending, acts on none and gives up after kEndingWriteLimit without
/// progress.
WriteResult writeForProgram(int fd, std::string_view bytes);

}  // namespace viewpost::runtime
