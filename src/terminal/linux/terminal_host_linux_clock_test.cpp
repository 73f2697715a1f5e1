#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "terminal/terminal_host.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

// The clock converts the time zone once a second: each reading, the first of a new second
// included, has the local time of that moment.
TEST(LinuxClock, EachReadingHasTheLocalTimeOfItsOwnSecond) {
  TerminalHost& host = linuxTerminalHost();
  // The clock the host reads; time() may read a coarser one.
  const auto now = [] {
    timespec reading{};
    clock_gettime(CLOCK_REALTIME, &reading);
    return reading;
  };
  const auto expectTheLocalTime = [&] {
    time_t second = 0;
    TimeOfDay got;
    do {  // again when a second began during the reading
      second = now().tv_sec;
      got = host.timeOfDay();
    } while (now().tv_sec != second);
    tm local{};
    localtime_r(&second, &local);
    EXPECT_EQ(got.hours, local.tm_hour);
    EXPECT_EQ(got.minutes, local.tm_min);
    EXPECT_EQ(got.seconds, std::min(local.tm_sec, 59));
    EXPECT_GE(got.hundredths, 0);
    EXPECT_LE(got.hundredths, 99);
  };
  expectTheLocalTime();
  // Just into the next second, whose first reading converts again.
  std::this_thread::sleep_for(std::chrono::nanoseconds(1'000'000'000 - now().tv_nsec) + 2ms);
  expectTheLocalTime();
}

}  // namespace
}  // namespace viewpost::terminal
