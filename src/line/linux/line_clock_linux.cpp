/*
 * Serves the line's waits from std::chrono::steady_clock through one object without state, shared
 * by its callers.
 */
#include "line/line_clock.h"

namespace viewpost::line {
namespace {

class SteadyLineClock final : public LineClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline) override {
    // Without a predicate, so the caller must check its condition again.
    changed.wait_until(lock, deadline);
  }
};

SteadyLineClock steadyClock;

}  // namespace

LineClock& linuxLineClock() {
  return steadyClock;
}

}  // namespace viewpost::line
