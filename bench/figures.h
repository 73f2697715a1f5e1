// Order statistics of a set of measurements.
#pragma once

#include <vector>

namespace bench {

struct Summary {
  double min = 0;
  double median = 0;
  double p99 = 0;
  double max = 0;
  std::size_t count = 0;
};

/// Min, median, 99th percentile (nearest rank) and max; all 0 for no values.
Summary summarise(std::vector<double> values);

}  // namespace bench
