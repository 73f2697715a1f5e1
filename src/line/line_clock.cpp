#include "line/line_clock.h"

namespace viewpost::line {
namespace {

class SteadyLineClock final : public LineClock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }

  void waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                 TimePoint deadline) override {
    changed.wait_until(lock, deadline);
  }
};

SteadyLineClock steadyClock;
LineClock* clockInForce = &steadyClock;

}  // namespace

LineClock& lineClock() {
  return *clockInForce;
}

void setLineClock(LineClock* clock) {
  clockInForce = clock != nullptr ? clock : &steadyClock;
}

}  // namespace viewpost::line
