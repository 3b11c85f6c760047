/*
 * Turns samples of a running total into a rate per second over a sliding window of about two
 * seconds.
 */
#include "panel/view/rates.h"

namespace {

constexpr double RATE_SECONDS = 2.0;  // the span rates are taken over

}  // namespace

double per_second(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

void RateWindow::add(double seconds, double total) {
  if (!samples_.empty() && total < samples_.back().second) {
    samples_.clear();  // counted afresh: a reloaded module's worker
  }
  samples_.emplace_back(seconds, total);
  // The oldest goes only while the rest still span two seconds: with samples at 0, 1, 2, 3, 0
  // goes.
  while (samples_.size() > 2 && samples_.back().first - samples_[1].first >= RATE_SECONDS) {
    samples_.pop_front();
  }
}

double RateWindow::per_second() const {
  if (samples_.size() < 2) {
    return 0;
  }
  return ::per_second(samples_.back().second - samples_.front().second,
                      samples_.back().first - samples_.front().first);
}
