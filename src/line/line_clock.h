// The steady clock of the line's waits, as a narrow host layer.
//
// The hand-shake waits count elapsed time in whole 55 ms steps from their first look and sleep to
// the next step, waking early when the line's shared state changes; the pause at closing sleeps
// the same way. All of them run on the program's thread and ask the clock in force, lineClock().
// No library defines it: each executable binds it when it is linked (app/hosts.h), the program to
// the host's steady clock (linux/line_clock_linux.cpp), the tests to the one a test has put in
// force, such as a FakeLineClock, else the steady clock.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace viewpost::line {

class LineClock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  virtual TimePoint now() = 0;
  /// Releases the lock until the deadline or until the condition variable is notified, and
  /// holds it again on return; as with any condition variable, a return proves nothing.
  virtual void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                         TimePoint deadline) = 0;

 protected:
  ~LineClock() = default;
};

/// The clock in force, as the executable binds it.
LineClock& lineClock();

/// The host's steady clock (linux/line_clock_linux.cpp), for the bindings of lineClock().
LineClock& linuxLineClock();

}  // namespace viewpost::line
