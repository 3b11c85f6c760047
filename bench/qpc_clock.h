// The Wine benchmarks' clock: QueryPerformanceCounter in nanoseconds
// (Google Benchmark is not built for Windows here); their summary is the
// median of a set of runs.
#pragma once

#include <windows.h>

#include "panel/files/median.h"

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
