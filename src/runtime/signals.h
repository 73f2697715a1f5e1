// Signals from outside the program.
//
// The handlers only note which signal came and write one byte to a pipe, so that a wait blocked
// in poll() on signalWakeFd() wakes up. The wait then calls serviceSignals(), which acts on them
// in the program's own thread: SIGTERM, SIGHUP, SIGINT and SIGQUIT end the program through the
// termination (status 128 plus the signal number); SIGWINCH, SIGTSTP and SIGCONT go to the
// handlers that the terminal registered, SIGTSTP stopping the process between its two handlers.
#pragma once

namespace viewpost::runtime {

struct SignalHandlers {
  void (*resize)() = nullptr;   ///< the window changed size
  void (*suspend)() = nullptr;  ///< about to stop: put the terminal back
  void (*resume)() = nullptr;   ///< continued: take the terminal again and redraw
};

/// Installs the handlers (once, at start) and ignores SIGPIPE.
void installSignalHandlers();

/// The read end of the wake-up pipe, or -1 before installSignalHandlers.
int signalWakeFd();

/// True when a signal that ends the program has come and is not yet acted on. For waits that
/// cannot poll the wake-up pipe; they call serviceSignals when it is true.
bool endingSignalPending();

/// Acts on the signals that came since the last call; may end the program.
void serviceSignals();

void setSignalHandlers(const SignalHandlers& handlers);

}  // namespace viewpost::runtime
