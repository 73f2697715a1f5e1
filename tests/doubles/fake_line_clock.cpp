/*
 * Installs itself as the line's clock on construction and removes itself on destruction. Time
 * moves only in waitUntil, which carries now_ up to the deadline under mutex_ and then calls the
 * hook with neither lock held.
 */
#include "tests/doubles/fake_line_clock.h"
#include "tests/support/test_hosts.h"

namespace viewpost::line {

// Far from the steady clock's epoch, so that no computed deadline falls before it.
FakeLineClock::FakeLineClock() : start_(TimePoint(std::chrono::hours(24))), now_(start_) {
  setLineClock(this);
}

FakeLineClock::~FakeLineClock() {
  setLineClock(nullptr);
}

LineClock::TimePoint FakeLineClock::now() {
  std::lock_guard guard(mutex_);
  return now_;
}

void FakeLineClock::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable&,
                              TimePoint deadline) {
  std::function<void(std::chrono::milliseconds)> hook;
  std::chrono::milliseconds elapsed;
  {
    std::lock_guard guard(mutex_);
    // A deadline already past leaves the time alone: at 10 s elapsed, a wait for 4 s stays at 10
    // s.
    now_ = std::max(now_, deadline);
    ++waits_;
    hook = onAdvance_;
    elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
  }
  // The hook was copied, so it can call now() or take the line's lock without deadlock.
  lock.unlock();
  if (hook)
    hook(elapsed);
  lock.lock();
}

std::chrono::milliseconds FakeLineClock::elapsed() const {
  std::lock_guard guard(mutex_);
  return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
}

int FakeLineClock::waits() const {
  std::lock_guard guard(mutex_);
  return waits_;
}

void FakeLineClock::onAdvance(std::function<void(std::chrono::milliseconds)> hook) {
  std::lock_guard guard(mutex_);
  onAdvance_ = std::move(hook);
}

}  // namespace viewpost::line
