/*
 * Checks how a time of day becomes a float, then how FakeTerminal's clock looks through sleepFor
 * and secondsSinceMidnight. The conversion tests hand a time straight to secondsOf and need no
 * terminal. The FakeClock tests create the terminal first, set its time and then move it by
 * sleeping.
 */
#include "terminal/clock.h"

#include <gtest/gtest.h>

#include <cmath>

#include "tests/doubles/fake_terminal.h"

namespace viewpost::terminal {
namespace {

using namespace std::chrono_literals;

TEST(SecondsOf, MidnightAndTheLastHundredthOfTheDay) {
  EXPECT_EQ(secondsOf({0, 0, 0, 0}), 0.0f);
  EXPECT_EQ(secondsOf({23, 59, 59, 99}), 86399.99f);
  EXPECT_EQ(secondsOf({12, 34, 56, 78}), 45296.78f);
  EXPECT_EQ(secondsOf({0, 0, 0, 1}), 0.01f);
}

TEST(SecondsOf, IsTheNearestFloatToTheExactTime) {
  // Every hundredth of a few stretches of the day, against the nearest float worked out by
  // comparing its distance to the exact value h/100 in integer arithmetic.
  for (const std::int64_t start : {0LL, 3276700LL, 6553500LL, 8639000LL}) {
    // The second and third stretches cross 32768 s and 65536 s, where the spacing of floats
    // doubles; the last is the day's final ten seconds.
    for (std::int64_t h = start; h < start + 1000; ++h) {
      const int hundredths = static_cast<int>(h);
      const float got = secondsOf(
          {hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100});
      for (const float other : {std::nextafter(got, 0.0f), std::nextafter(got, 1e9f)}) {
        const long double mine = std::fabs(static_cast<long double>(got) * 100 - h);
        const long double theirs = std::fabs(static_cast<long double>(other) * 100 - h);
        EXPECT_LE(mine, theirs) << h;
      }
    }
  }
}

TEST(SecondsOf, AfterEighteenTwelveSixteenEveryReadingIsAMultipleOfOne128th) {
  // Starts at 65536.00 s. The stride of 7 shares no factor with 100, so each hundredths value
  // comes up.
  for (int hundredths = 6553600; hundredths < 8640000; hundredths += 7) {
    const float reading = secondsOf(
        {hundredths / 360000, hundredths / 6000 % 60, hundredths / 100 % 60, hundredths % 100});
    EXPECT_EQ(std::fmod(reading * 128.0f, 1.0f), 0.0f) << hundredths;
  }
  // 32767.99 s lies just below 32768, where floats are 1/512 s apart, so it can fall between
  // multiples of 1/256.
  const float before = secondsOf({9, 6, 7, 99});
  EXPECT_NE(std::fmod(before * 256.0f, 1.0f), 0.0f);
}

TEST(FakeClock, MovesInPcStepsOfFiveOrSixHundredths) {
  FakeTerminal terminal;
  terminal.setTimeOfDay(10, 0, 0, 0);
  float last = secondsSinceMidnight();
  int steps = 0;
  for (int i = 0; i < 2000; ++i) {
    sleepFor(1ms);
    const float now = secondsSinceMidnight();
    if (now == last)
      continue;
    // Near 36000 s floats are 1/256 s apart, so the difference is off by at most 0.4 hundredths
    // and rounding recovers the step.
    const long step = std::lround((now - last) * 100);
    EXPECT_TRUE(step == 5 || step == 6) << step;
    last = now;
    ++steps;
  }
  EXPECT_EQ(steps, 36);  // 2 s at 18.2 ticks a second
  EXPECT_EQ(terminal.sleepCount(), 2000);
  EXPECT_EQ(terminal.timeSlept(), 2000ms);
}

TEST(FakeClock, ExactModeMovesByTheTimeSlept) {
  FakeTerminal terminal;
  terminal.setClockMode(FakeTerminal::ClockMode::Exact);
  terminal.setTimeOfDay(1, 2, 3, 4);
  sleepFor(15ms);
  // 0.04 s plus 15 ms is 0.055 s, read as 0.05; the 5 ms left over count towards the next reading.
  EXPECT_EQ(secondsSinceMidnight(), secondsOf({1, 2, 3, 5}));
  sleepFor(5ms);
  EXPECT_EQ(secondsSinceMidnight(), secondsOf({1, 2, 3, 6}));
}

TEST(FakeClock, PassesMidnightBackToZero) {
  FakeTerminal terminal;
  terminal.setClockMode(FakeTerminal::ClockMode::Exact);
  terminal.setTimeOfDay(23, 59, 59, 99);
  EXPECT_EQ(secondsSinceMidnight(), 86399.99f);
  sleepFor(10ms);
  EXPECT_EQ(secondsSinceMidnight(), 0.0f);
}

}  // namespace
}  // namespace viewpost::terminal
