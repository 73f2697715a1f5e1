// Waiting on a file descriptor together with the signal wake-up pipe (signals.h), and writing to
// one without ever blocking past a signal.
//
// Every wait of the program's thread on the terminal, standard input or standard output is one
// of these: it blocks in ppoll() on the descriptor and the wake-up pipe, so that an idle program
// costs nothing and a signal is acted on at once. A wait says which signals it acts on: all of
// them (the waits for keys and the sleeps), only those that end the program (the writes, inside
// which a redraw cannot run), or none (the writes of the termination, which are bounded by time
// instead).
#pragma once

#include <cerrno>
#include <chrono>
#include <optional>
#include <string_view>

namespace viewpost::runtime {

using WaitClock = std::chrono::steady_clock;

enum class SignalsActedOn { All, Ending, None };

enum class WaitResult {
  Ready,      ///< the descriptor has the events asked for
  TimedOut,   ///< the deadline passed first
  Signalled,  ///< signals came and were acted on (SignalsActedOn::All), without ending the program
  HungUp,     ///< the descriptor reports a hang-up or an error: it will never be ready
};

/// Runs a system call again while a signal interrupts it (-1 with EINTR), for the calls that must
/// not fail for that: the handlers do not restart calls, so that the waits above end at once.
template <typename Call>
auto uninterrupted(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR)
      return result;
  }
}

/// Blocks until fd (if not -1) has one of `events`, the deadline (if any) passes, or a signal
/// comes that the wait acts on. A failing ppoll ends the program with "Internal error".
WaitResult waitForDescriptor(int fd, short events, std::optional<WaitClock::time_point> deadline,
                             SignalsActedOn acting);

enum class WriteResult {
  Written,   ///< every byte was taken
  Failed,    ///< the descriptor hung up or the write failed; errno says why (EPIPE: hung up)
  TimedOut,  ///< no byte was taken for noProgressLimit; the rest is not written
};

/// Writes the bytes, each time the descriptor has room, acting on signals as `acting` says.
/// Never blocks in write() past a signal: it writes only what the descriptor has room for. With
/// a noProgressLimit, gives up once the descriptor has taken nothing for that long.
WriteResult writeToDescriptor(int fd, std::string_view bytes, SignalsActedOn acting,
                              std::optional<WaitClock::duration> noProgressLimit = std::nullopt);

/// Once the program is ending, how long a descriptor may take no byte before the rest of what is
/// written to it is given up: a terminal or a pipe that stalls must not hold up the end.
inline constexpr std::chrono::milliseconds kEndingWriteLimit{50};

/// writeToDescriptor as the program stands: while it runs, acting on the signals that end it;
/// once it is ending, acting on none and giving up after kEndingWriteLimit without progress.
WriteResult writeForProgram(int fd, std::string_view bytes);

}  // namespace viewpost::runtime
