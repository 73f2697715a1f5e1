/*
 * Turns the host's time of day into float seconds and passes sleeps to the same host.
 */
#include "terminal/clock.h"

#include <cstdint>

namespace viewpost::terminal {

float secondsOf(const TimeOfDay& time) {
  // The day's last reading, 23:59:59.99, gives 8639999, well within 32 bits.
  const std::int32_t hundredths =
      ((time.hours * 60 + time.minutes) * 60 + time.seconds) * 100 + time.hundredths;
  return static_cast<float>(static_cast<long double>(hundredths) / 100.0L);
}

float secondsSinceMidnight() {
  return secondsOf(terminalHost().timeOfDay());
}

void sleepFor(std::chrono::microseconds duration) {
  terminalHost().sleepFor(duration);
}

}  // namespace viewpost::terminal
