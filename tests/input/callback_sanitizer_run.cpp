// A long seeded random run of the gauge's callbacks, built with
// AddressSanitizer and UndefinedBehaviorSanitizer: every height, pointer
// height and sample bit pattern must run without undefined behaviour, and
// every result is checked against its definition.
#include <bit>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "module/gauge_module.h"
#include "tests/support/exact_quotient.h"
#include "tests/support/lever_mean_model.h"
#include "tests/support/recording_panels.h"

namespace {

// Counts every failed check of both runs; main turns it into the exit status.
int failures = 0;

// Prints only the first ten failures but counts them all. The meaning of a, b and c depends on the
// check: run_mouse passes the height and the pointer's y first, run_smoothing the lever and two
// bit patterns.
void fail(const char* what, std::int64_t a, std::int64_t b, std::int64_t c) {
  if (++failures <= 10) {
    std::printf("FAIL %s: %" PRId64 " %" PRId64 " %" PRId64 "\n", what, a, b, c);
  }
}

SINT32 random_int(std::mt19937_64& random) {
  // Half the draws near the screen, half anywhere in 32 bits.
  if (random() & 1) {
    // Gives -10000 to 10000. The remainder is made signed before the subtraction, which would
    // otherwise wrap in unsigned arithmetic.
    return static_cast<SINT32>(static_cast<std::int64_t>(random() % 20001) - 10000);
  }
  return static_cast<SINT32>(static_cast<std::uint32_t>(random()));
}

void run_mouse(std::mt19937_64& random, long rounds) {
  constexpr MOUSE_HANDLER handlers[] = {lever_mouse_cb<1>, lever_mouse_cb<2>, lever_mouse_cb<3>,
                                        lever_mouse_cb<4>};
  auto& host = RecordingPanels::instance();
  for (long round = 0; round < rounds; ++round) {
    host.key_events.clear();
    host.calls.clear();
    // About one round in 64 runs without a background image.
    const bool has_image = (random() % 64) != 0;
    const SINT32 height = random_int(random);
    host.root_image.dim = {170, height};
    quadrant_background.image_data = has_image ? &host.root_image : nullptr;
    // Braces evaluate their elements from left to right, so x is drawn before y and the sequence
    // repeats for a given seed.
    PIXPOINT point{random_int(random), random_int(random)};
    const unsigned engine = static_cast<unsigned>(random() % 4);
    if (handlers[engine](&point, static_cast<FLAGS32>(random())) != 0) {
      fail("handler result", height, point.y, 0);
    }
    // Half of the full-range heights are negative, so this branch is taken often, not just for a
    // null image.
    if (!has_image || height <= 0) {
      if (!host.key_events.empty()) {
        fail("event without a usable background", height, point.y, 0);
      }
      continue;
    }
    if (host.key_events.size() != 1 || host.key_events[0].event_id != 0x1011C + engine) {
      fail("event count or id", height, point.y, static_cast<std::int64_t>(host.key_events.size()));
      // Skips the value check, which would read an event that may not exist.
      continue;
    }
    if (!is_bounded_true_quotient(height, point.y, host.key_events[0].value)) {
      fail("value", height, point.y, host.key_events[0].value);
    }
  }
}

void run_smoothing(std::mt19937_64& random, long rounds) {
  // The model and the gauge both start from zeros and are never reset, so they must be given the
  // same samples in the same order.
  LeverMeanModel model;
  ELEMENT_SLIDER* levers[] = {&lever_1, &lever_2, &lever_3, &lever_4};
  for (long round = 0; round < rounds; ++round) {
    const unsigned lever = static_cast<unsigned>(random() % 4);
    FLOAT64 sample;
    switch (random() % 4) {
      case 0:
        // Any 64 bits, and so also NaNs, infinities and subnormal numbers. One NaN keeps its
        // lever's mean NaN until 18 further samples for that lever have come in.
        sample = std::bit_cast<FLOAT64>(random());
        break;
      case 1:
        sample = static_cast<FLOAT64>(random_int(random));
        break;
      // Takes two of the four draws and gives whole numbers from -4096 to 16383, the range of
      // values the strips send.
      default:
        sample = static_cast<FLOAT64>(static_cast<std::int64_t>(random() % 20480) - 4096);
    }
    const FLOAT64 expected = model.push(lever, sample);
    levers[lever]->source_var_y.var_value.n = sample;
    const FLOAT64 got = levers[lever]->callback_y(&levers[lever]->source_var_y);
    if (!LeverMeanModel::matches(expected, got)) {
      // The bit patterns are reported because NaNs and close doubles could not be told apart in a
      // rounded print.
      fail("average", lever, std::bit_cast<std::int64_t>(expected),
           std::bit_cast<std::int64_t>(got));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long rounds = argc > 1 ? std::atol(argv[1]) : 1000000;
  // A constant seed makes a failure repeatable with the same number of rounds.
  std::mt19937_64 random(20261222);
  // Must come before run_mouse: the handlers' key events reach the recording host through this
  // table.
  ImportTable.PANELSentry = &RecordingPanels::instance().table;
  run_mouse(random, rounds);
  run_smoothing(random, rounds);
  std::printf("%ld mouse calls and %ld lever updates: %d failures\n", rounds, rounds, failures);
  return failures == 0 ? 0 : 1;
}
