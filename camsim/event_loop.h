// The event loop: the line, the wake pipe and the deadlines, one poll() at a time.
//
// A pass sleeps in poll() until bytes arrive from the line, the line can take waiting answers
// (on a network line also: a console connects),
// a signal writes to the wake pipe, or the next deadline comes: the decision on a partial frame,
// the summary of traffic the log could not take, a network connection's limit for its
// negotiation, and while a unit moves, the live view's next refresh. With nothing pending and
// nothing moving it sleeps without a timeout, so an idle simulator costs nothing. The pass hands
// what came to the simulator, writes the answers, and then writes the log lines or redraws the
// view. runSimulator repeats passes until a stop signal or a failure of the line and returns why it
// stopped; the caller picks its clean-up and exit status from that.
#pragma once

#include <functional>
#include <string>

#include "camsim/network_line.h"
#include "camsim/screen.h"
#include "camsim/simulator.h"

namespace viewpost::camsim {

enum class StopReason { None, Signal, LineFailed };

struct LoopEnd {
  StopReason reason = StopReason::None;
  std::string detail;  ///< the signal's name or the line's failure
  int signal = 0;      ///< the stop signal's number
};

struct LoopIo {
  int lineFd = -1;  ///< the pseudo-terminal or device; unused with `network`
  /// With --rfc2217: the listener and the console's connection, in place of lineFd.
  NetworkLine* network = nullptr;
  int wakeFd = -1;  ///< readable after a signal; -1 when signals are not watched
  int logFd = -1;   ///< where log lines go when there is no view
  ScreenView* view = nullptr;
  std::string lineName;
  std::function<Seconds()> clock;
};

/// One pass. `maxWaitMs` caps the sleep (-1: only the deadlines do); a pass that ends the run
/// says why, any other returns StopReason::None.
LoopEnd runPass(SimState& state, const LoopIo& io, int maxWaitMs = -1);

/// Passes until the run ends.
LoopEnd runSimulator(SimState& state, const LoopIo& io);

}  // namespace viewpost::camsim
