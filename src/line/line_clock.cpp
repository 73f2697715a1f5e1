// The program's line clock: the host's steady clock, bound at link time. Tests link
// line_clock_in_tests.cpp instead.
#include "line/line_clock.h"

namespace viewpost::line {

LineClock& lineClock() {
  return linuxLineClock();
}

}  // namespace viewpost::line
