// A thread whose blocking system calls can be cut short, for waits that no file descriptor can
// end, such as TIOCMIWAIT, which returns only on a change of the modem inputs or on a signal.
//
// interruptAndJoin() sends the thread runtime::threadWakeSignal(), whose handler notes nothing for
// it and that is installed without SA_RESTART (the thread takes no other signal from outside), so
// the call in progress fails with EINTR; the body then sees its own stop flag and returns. A
// signal that comes just before the body enters its call is lost, so the signal is sent again
// every few milliseconds until the body has returned.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace viewpost::line {

/// Starts a thread that takes no signal but its own faults (runtime::crashSignals, on a stack of
/// its own), so that signals meant for the process reach the program's thread and never cut
/// short a call of the line's own threads.
std::thread startSignalFreeThread(std::function<void()> body);

/// Lets the calling thread's timed waits end on time instead of up to 50 us late (the host's
/// default timer slack), for a thread that paces bytes one byte time apart: at 4800 baud the
/// default would cost some 2.5% of the line's rate.
void wakeOnTime();

class InterruptibleThread {
 public:
  InterruptibleThread() = default;
  ~InterruptibleThread();
  InterruptibleThread(const InterruptibleThread&) = delete;
  InterruptibleThread& operator=(const InterruptibleThread&) = delete;

  /// Runs the body on a new thread (once). The body must return once its own stop flag is set
  /// and a call has failed with EINTR.
  void start(std::function<void()> body);
  /// Interrupts the body's blocking calls until it has returned, and joins it.
  void interruptAndJoin();

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace viewpost::line
