// The Wine benchmarks' clock and summary: QueryPerformanceCounter in
// nanoseconds (Google Benchmark is not built for Windows here), and the
// median of a set of runs.
#pragma once

#include <windows.h>

#include <algorithm>
#include <vector>

inline double now_ns() {
  static const double ticks_per_ns = [] {
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart) / 1e9;
  }();
  LARGE_INTEGER count;
  QueryPerformanceCounter(&count);
  return static_cast<double>(count.QuadPart) / ticks_per_ns;
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}
