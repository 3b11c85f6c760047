// The levers' moving average by its definition, kept apart from the
// callbacks' own shift-and-sum: a ring of each lever's last 18 samples, zero
// at load, summed oldest first and divided by 18. The random runs check every
// callback result against it.
#pragma once

#include <cmath>

class LeverMeanModel {
 public:
  // Takes lever `lever`'s (0-3) next sample and returns the mean it must show.
  double push(unsigned lever, double sample) {
    ring_[lever][next_[lever]] = sample;
    next_[lever] = (next_[lever] + 1) % 18;
    double total = 0;
    for (unsigned age = 0; age < 18; ++age) {
      const double slot = ring_[lever][(next_[lever] + age) % 18];
      total = age == 0 ? slot : total + slot;
    }
    return total / 18.0;
  }

  // A NaN mean is matched by any NaN, whatever its payload.
  static bool matches(double expected, double got) {
    return std::isnan(expected) ? std::isnan(got) : got == expected;
  }

 private:
  double ring_[4][18] = {};
  unsigned next_[4] = {};
};
