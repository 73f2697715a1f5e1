// Signals from outside the program, and the program's own faults.
//
// The handlers of the signals from outside only note which signal came and write one byte to a
// pipe, so that a wait blocked in poll() on signalWakeFd() wakes up. The noted flags are what
// counts; the pipe only wakes. A wait therefore looks at the flags before it blocks
// (signalsPending), and the byte written after that look wakes it. serviceSignals then acts on
// them in the program's own thread: every signal whose default action would end the process and
// that can be caught, the real-time ones included, ends the program through the termination
// (status 128 plus the signal number), and of several that came before the program's thread
// looked, the first to be noted decides; SIGWINCH, SIGTSTP and SIGCONT go to the handlers that
// the terminal registered, SIGTSTP stopping the process between its two handlers, once the bytes
// on their way to the camera have gone out (the program's hook, setBeforeStop). The handlers
// are installed without SA_RESTART, so a blocking call that a signal interrupts returns at once.
//
// A crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS) comes from an instruction
// of the program's own, or is sent as one: the thread it stopped cannot be returned into, and the
// program's thread may be the one that faulted. Its handler does only what the crash record
// (crash_record.h) has ready, with async-signal-safe calls, on an alternate stack so that a stack
// overflow gets there too; then the signal is raised again at its default, so that the process
// dies by it and leaves its core.
#pragma once

#include <cstddef>
#include <span>

namespace viewpost::runtime {

struct SignalHandlers {
  void (*resize)() = nullptr;   ///< the window changed size
  void (*suspend)() = nullptr;  ///< about to stop: put the terminal back
  void (*resume)() = nullptr;   ///< continued (after any stop): take the terminal again, redraw
};

/// Installs the handlers (once, at start), ignores SIGPIPE and gives the calling thread an
/// alternate stack for the crash's handler.
void installSignalHandlers();

/// The crash signals, which a thread must leave unblocked: blocked, a fault ends the process at
/// once, without the handler.
std::span<const int> crashSignals();

/// The signal that one thread of the program sends another (pthread_kill) to cut a blocking
/// call short; its handler notes nothing then. Sent from outside the process, it ends the
/// program as any real-time signal does.
int threadWakeSignal();

/// An alternate stack for the crash's handler on the thread that makes it, for the object's
/// lifetime; for the threads other than the program's (installSignalHandlers gives it its own).
class AlternateSignalStack {
 public:
  AlternateSignalStack();
  ~AlternateSignalStack();
  AlternateSignalStack(const AlternateSignalStack&) = delete;
  AlternateSignalStack& operator=(const AlternateSignalStack&) = delete;

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

/// The read end of the wake-up pipe, or -1 before installSignalHandlers.
int signalWakeFd();

/// Empties the wake-up pipe. The flags stay as they are: look at them afterwards.
void drainSignalWake();

/// True when a signal has come and is not yet acted on.
bool signalsPending();

/// True when a signal that ends the program has come and is not yet acted on. For waits that
/// cannot poll the wake-up pipe; they call serviceSignals when it is true.
bool endingSignalPending();

/// Acts on the signals that came since the last call; may end the program.
void serviceSignals();

/// Acts only on a signal that ends the program, leaving the others noted for the next full
/// service: for a wait inside a write to the terminal, where a redraw cannot run.
void serviceEndingSignals();

void setSignalHandlers(const SignalHandlers& handlers);

/// What runs first at SIGTSTP, before the terminal's suspend: the program lets the bytes on their
/// way to the camera go out, bounded, so that the camera never gets half a packet. Until it is
/// set, nothing runs.
void setBeforeStop(void (*beforeStop)());

}  // namespace viewpost::runtime
