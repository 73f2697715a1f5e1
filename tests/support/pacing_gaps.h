// The gaps that the console's pacing wait leaves between the packets of keys typed at once.
//
// The console stamps each key with the clock, which reads the hundredths of seconds since
// midnight as a single-precision float, and takes the next key once a reading lies at least
// 0.05 away from the stamp, the difference formed in single precision too. Five hundredths
// after the stamp that difference can come out below 0.05 where the float's step is coarse
// (from 09:06:08 on the readings are multiples of 1/256 s, from 18:12:16 on of 1/128 s), and
// the wait then lasts six hundredths; at midnight the reading falls back to 0 and the wait ends
// there. So which gaps the console may leave depends on the time of day.
//
// This is that arithmetic, written from the clock's rules rather than from the program's code,
// so that the benchmark and the tests can hold the program's gaps against it.
#pragma once

#include <cstdint>

namespace viewpost::support {

inline constexpr std::int32_t kHundredthsPerDay = 24 * 60 * 60 * 100;

/// The clock's reading at a count of hundredths since midnight: the count divided by 100 in
/// extended precision, rounded once to a float.
float clockReading(std::int32_t hundredths);

/// How many hundredths after a key stamped at that count the pacing wait ends: at the first
/// later reading 0.05 or more away from the stamp (at midnight, at the latest).
int pacedHundredths(std::int32_t stampHundredths);

/// The gaps of a burst, in milliseconds, each measured between the moments two consecutive
/// keys are taken (the moments their first packets leave).
struct PacingGaps {
  double shortestMs = 0;
  double longestMs = 0;
  /// The least and the greatest that the median of a burst's gaps may be.
  double lowestMedianMs = 0;
  double highestMedianMs = 0;
};

/// The gaps between the packets of `keys` keys (2 or more) typed at once, at the time of day
/// `secondsSinceMidnight` or within the second after it. The first key may be taken anywhere in
/// a hundredth of the clock; each one after it is taken as the wait of the one before ends, at
/// the start of a hundredth, so that every gap but the first is a whole number of hundredths,
/// and the first is up to a hundredth shorter.
PacingGaps burstPacingGaps(double secondsSinceMidnight, int keys);

}  // namespace viewpost::support
