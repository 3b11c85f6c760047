// The middle of a set of timings, for the view's frame cost and the
// benchmarks' figures alike: the upper of the two middle values of an even
// count, and 0 for none.
#pragma once

#include <algorithm>
#include <vector>

inline double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
