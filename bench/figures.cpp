/*
 * Sorts its own copy of the measurements, then reads each figure off by position.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>

namespace bench {

Summary summarise(std::vector<double> values) {
  Summary s;
  s.count = values.size();
  if (values.empty())
    return s;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  s.min = values.front();
  s.max = values.back();
  s.median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  // Ranks count from 1: 240 values give ceil(237.6) = 238, so index 237.
  const auto rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
  s.p99 = values[std::max<std::size_t>(rank, 1) - 1];
  return s;
}

}  // namespace bench
