// A LineClock for tests whose time moves only when the line waits: every wait jumps straight to
// its deadline, so a ten-second time-out runs in no time while the waiting logic is the real one.
// While one exists it is the clock in force. The test may watch the jumps with onAdvance, for
// example to look at the port during a wait or to raise an input at a given moment.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>

#include "line/line_clock.h"

namespace viewpost::line {

class FakeLineClock final : public LineClock {
 public:
  FakeLineClock();
  ~FakeLineClock();
  FakeLineClock(const FakeLineClock&) = delete;
  FakeLineClock& operator=(const FakeLineClock&) = delete;

  TimePoint now() override;
  /// Moves the time to the deadline, runs onAdvance with the line's lock released, and returns.
  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline) override;

  /// The time that has passed since the clock was made.
  std::chrono::milliseconds elapsed() const;
  /// How many waits have run.
  int waits() const;

  /// Runs after each jump, on the waiting thread, with the time elapsed since the clock was made.
  void onAdvance(std::function<void(std::chrono::milliseconds)> hook);

 private:
  mutable std::mutex mutex_;
  const TimePoint start_;
  TimePoint now_;
  int waits_ = 0;
  std::function<void(std::chrono::milliseconds)> onAdvance_;
};

}  // namespace viewpost::line
