// Rates the view shows: refreshes, reads and sends a second, from running
// totals sampled as time goes on.
#pragma once

#include <deque>
#include <utility>

// A count per second from two running totals `seconds` apart; 0 when no
// time has passed.
double per_second(double count, double seconds);

// A running total's rate over the last two seconds of its samples.
class RateWindow {
 public:
  void add(double seconds, double total);
  double per_second() const;

 private:
  std::deque<std::pair<double, double>> samples_;
};
