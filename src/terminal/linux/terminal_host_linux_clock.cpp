// The Linux terminal's clock: the local time of day from the system clock.

#include <time.h>

#include <algorithm>

#include "terminal/linux/terminal_host_linux.h"

namespace viewpost::terminal {

TimeOfDay LinuxTerminal::timeOfDay() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The time zone's conversion costs more than the rest of a key's handling together; within
  // one second of the clock it gives the same hours, minutes and seconds.
  if (now.tv_sec != convertedSecond_) {
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    converted_ = {local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), 0};
    convertedSecond_ = now.tv_sec;
  }
  TimeOfDay time = converted_;
  time.hundredths = static_cast<int>(now.tv_nsec / 10'000'000);
  return time;
}

}  // namespace viewpost::terminal
