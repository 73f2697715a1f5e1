#include "tests/support/pacing_gaps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>

namespace viewpost::support {
namespace {

constexpr std::int32_t hundredthsAt(int hours, int minutes, int seconds, int hundredths) {
  return ((hours * 60 + minutes) * 60 + seconds) * 100 + hundredths;
}

// Each row worked out by hand from the readings at the stamp and five hundredths later.
struct PacedCase {
  const char* stamp;
  std::int32_t hundredths;
  int paced;
};

constexpr PacedCase kPacedCases[] = {
    // 0 and 0.05f: the difference is kPacingInterval itself.
    {"00:00:00.00", hundredthsAt(0, 0, 0, 0), 5},
    // Steps of 1/256: 32768 and 32768 + 13/256 (0.0508), the nearest to .05, which is 12.8/256.
    {"09:06:08.00", hundredthsAt(9, 6, 8, 0), 5},
    // 32768 + 3/256 and + 15/256 (0.0469) five hundredths later; + 18/256 (0.0586) at six.
    {"09:06:08.01", hundredthsAt(9, 6, 8, 1), 6},
    // Steps of 1/128: 65536 and 65536 + 6/128 (0.0469); + 8/128 at six hundredths.
    {"18:12:16.00", hundredthsAt(18, 12, 16, 0), 6},
    // 65536 + 1/128 and + 8/128 (0.0547).
    {"18:12:16.01", hundredthsAt(18, 12, 16, 1), 5},
    // Midnight reads 0, far from the stamp: the wait ends there, if not before.
    {"23:59:59.95", hundredthsAt(23, 59, 59, 95), 5},
    {"23:59:59.96", hundredthsAt(23, 59, 59, 96), 4},
    {"23:59:59.99", hundredthsAt(23, 59, 59, 99), 1},
};

TEST(PacedHundredths, FiveOrSixByTheReadingsAtTheStampAndAtMidnightSooner) {
  for (const PacedCase& c : kPacedCases)
    EXPECT_EQ(pacedHundredths(c.hundredths), c.paced) << c.stamp;
}

TEST(PacedHundredths, NoStampOfTheDayWaitsLessThanFiveOrMoreThanSixSaveJustBeforeMidnight) {
  const std::int32_t lastFive = kHundredthsPerDay - 5;
  for (std::int32_t stamp = 0; stamp < lastFive; ++stamp) {
    const int paced = pacedHundredths(stamp);
    if (paced != 5 && paced != 6)
      FAIL() << stamp << " waits " << paced;
  }
  for (std::int32_t stamp = lastFive; stamp < kHundredthsPerDay; ++stamp)
    EXPECT_EQ(pacedHundredths(stamp), kHundredthsPerDay - stamp) << stamp;
}

TEST(ClockReading, TheNearestFloatToTheHundredths) {
  EXPECT_EQ(clockReading(0), 0.0f);
  EXPECT_EQ(clockReading(hundredthsAt(18, 12, 16, 0)), 65536.0f);
  // 86399.99 lies between 86399.984375 and 86399.9921875, the multiples of 1/128 around it.
  EXPECT_EQ(clockReading(hundredthsAt(23, 59, 59, 99)), 86399.9921875f);
}

struct BurstCase {
  const char* time;
  double seconds;
  PacingGaps gaps;
};

// A burst of 15 keys, its first key taken within the second from the given time.
constexpr BurstCase kBurstCases[] = {
    // Fine steps: five hundredths are 0.05 or just below it by rounding, about as often.
    {"00:00:00", hundredthsAt(0, 0, 0, 0) / 100.0, {40, 60, 50, 60}},
    // Steps of 1/256: five hundredths differ by 12 or 13 steps, and 13 (0.0508) four times in
    // five, so a burst's gaps are mostly 50 ms.
    {"09:06:08", hundredthsAt(9, 6, 8, 0) / 100.0, {40, 60, 50, 50}},
    // Steps of 1/128: 6 or 7 steps, and 7 (0.0547) only two times in five: mostly 60 ms.
    {"18:12:16", hundredthsAt(18, 12, 16, 0) / 100.0, {40, 60, 55, 60}},
    // A burst that passes midnight has a wait cut short there, down to nothing.
    {"23:59:59", hundredthsAt(23, 59, 59, 0) / 100.0, {0, 60, 50, 60}},
};

TEST(BurstPacingGaps, DependOnTheStepOfTheReadingsAtThatTimeOfDay) {
  for (const BurstCase& c : kBurstCases) {
    const PacingGaps gaps = burstPacingGaps(c.seconds, 15);
    EXPECT_EQ(gaps.shortestMs, c.gaps.shortestMs) << c.time;
    EXPECT_EQ(gaps.longestMs, c.gaps.longestMs) << c.time;
    EXPECT_EQ(gaps.lowestMedianMs, c.gaps.lowestMedianMs) << c.time;
    EXPECT_EQ(gaps.highestMedianMs, c.gaps.highestMedianMs) << c.time;
  }
}

TEST(BurstPacingGaps, TwoKeysHaveTheFirstGapAloneAndOneKeyNone) {
  // From 09:06:08.01 the first stamp may wait five or six hundredths, and be taken anywhere in
  // its hundredth: 40 to 60 ms, which is also the median of one gap.
  const PacingGaps gaps = burstPacingGaps(hundredthsAt(9, 6, 8, 1) / 100.0, 2);
  EXPECT_EQ(gaps.shortestMs, 40);
  EXPECT_EQ(gaps.longestMs, 60);
  EXPECT_EQ(gaps.lowestMedianMs, 40);
  EXPECT_EQ(gaps.highestMedianMs, 60);
  EXPECT_THROW(burstPacingGaps(0, 1), std::invalid_argument);
}

}  // namespace
}  // namespace viewpost::support
