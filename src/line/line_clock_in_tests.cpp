// The tests' line clock: the clock a test has put in force with setLineClock
// (fake_line_clock.h), else the host's steady clock. The program links line_clock.cpp instead.
#include "line/line_clock.h"
#include "tests/doubles/fake_line_clock.h"

namespace viewpost::line {
namespace {

LineClock* clockInForce = nullptr;

}  // namespace

LineClock& lineClock() {
  return clockInForce != nullptr ? *clockInForce : linuxLineClock();
}

void setLineClock(LineClock* clock) {
  clockInForce = clock;
}

}  // namespace viewpost::line
