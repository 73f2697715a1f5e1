#include "tests/support/pacing_gaps.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace viewpost::support {
namespace {

constexpr float kPacingInterval = 0.05f;
constexpr double kMsPerHundredth = 10;

double median(std::vector<int> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

}  // namespace

float clockReading(std::int32_t hundredths) {
  return static_cast<float>(static_cast<long double>(hundredths) / 100.0L);
}

int pacedHundredths(std::int32_t stampHundredths) {
  const float stamp = clockReading(stampHundredths);
  for (int later = 1;; ++later) {
    const float reading = clockReading((stampHundredths + later) % kHundredthsPerDay);
    if (std::fabs(reading - stamp) >= kPacingInterval)
      return later;
  }
}

PacingGaps burstPacingGaps(double secondsSinceMidnight, int keys) {
  if (keys < 2)
    throw std::invalid_argument("a burst has gaps from two keys on");
  // The hundredth the time falls in; a time written in hundredths, such as 32768.01, is in the
  // one it names although the double holds a little less.
  const auto from = static_cast<std::int32_t>(std::floor(secondsSinceMidnight * 100 + 1e-6));
  PacingGaps gaps{1e9, 0, 1e9, 0};
  // Every hundredth of the second in which the first key may be taken.
  for (std::int32_t first = from; first < from + 100; ++first) {
    std::vector<int> paced;
    std::int32_t stamp = first % kHundredthsPerDay;
    for (int key = 1; key < keys; ++key) {
      paced.push_back(pacedHundredths(stamp));
      stamp = (stamp + paced.back()) % kHundredthsPerDay;
    }
    const int longest = *std::max_element(paced.begin(), paced.end());
    int shortest = paced.front() - 1;  // the first key taken at the very end of its hundredth
    for (std::size_t key = 1; key < paced.size(); ++key)
      shortest = std::min(shortest, paced[key]);
    gaps.shortestMs = std::min(gaps.shortestMs, shortest * kMsPerHundredth);
    gaps.longestMs = std::max(gaps.longestMs, longest * kMsPerHundredth);
    gaps.highestMedianMs = std::max(gaps.highestMedianMs, median(paced) * kMsPerHundredth);
    --paced.front();
    gaps.lowestMedianMs = std::min(gaps.lowestMedianMs, median(paced) * kMsPerHundredth);
  }
  return gaps;
}

}  // namespace viewpost::support
