/*
 * Sends chosen samples through the levers' callback_y and checks that each result is the mean of
 * that lever's last 18 samples. deliver writes a sample into the lever's own binding and runs the
 * callback on it, so every delivery moves that lever's window in lever_history on by one. The
 * expected numbers count on a window of zeros at the start of each test. Two parameterised suites
 * cover steps between steady values and non-finite samples, and the last two tests reach the same
 * callbacks through gauge_install and gauge_update.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tests/support/case_names.h"
#include "tests/support/gauge_fixture.h"

namespace {

using ::testing::Each;

// Feeds lever n one sample as the host would, its binding made current.
template <unsigned Engine>
FLOAT64 deliver(FLOAT64 sample) {
  // Engine counts from 1 while the array counts from 0, so only 1 to 4 are valid arguments.
  ELEMENT_SLIDER* levers[] = {&lever_1, &lever_2, &lever_3, &lever_4};
  MODULE_VAR& var = levers[Engine - 1]->source_var_y;
  var.var_value.n = sample;
  return levers[Engine - 1]->callback_y(&var);
}

using LeverSmoothing = GaugeTest;

TEST_F(LeverSmoothing, FirstCallAfterLoadAveragesOneSampleWithSeventeenZeros) {
  const FLOAT64 first = deliver<1>(16383);
  EXPECT_DOUBLE_EQ(first, 16383.0 / 18.0);
  // 16383 / 18 is 910.1666..., so the rounded figure needs a tolerance.
  EXPECT_NEAR(first, 910.17, 0.005);
}

TEST_F(LeverSmoothing, ReturnsRampWhileWindowFillsThenTheSteadyValue) {
  for (int m = 1; m <= 18; ++m) {
    // Exact equality holds because every partial sum is a whole number that a double represents
    // exactly, which leaves one rounding, in the division, on both sides.
    EXPECT_EQ(deliver<1>(16383), m * 16383.0 / 18.0) << "call " << m;
  }
  // From call 19 on, each new sample pushes out an equal one, so the sum stays at 18 * 16383.
  for (int m = 19; m <= 25; ++m) {
    EXPECT_EQ(deliver<1>(16383), 16383.0) << "call " << m;
  }
}

struct Step {
  FLOAT64 from;
  FLOAT64 to;
};

class LeverStep : public GaugeTestWithParam<Step> {};

TEST_P(LeverStep, GlidesLinearlyOver18CallsThenHoldsNewValue) {
  const auto [a, b] = GetParam();
  // 18 deliveries push every initial zero out, so only a and b can enter the means below.
  for (int i = 0; i < 18; ++i) {
    deliver<2>(a);
  }
  for (int k = 1; k <= 18; ++k) {
    // After k calls the window holds 18 - k old values and k new ones. For the step from 0 to
    // 8076, call 1 gives 8076 / 18, about 448.67, and call 9 gives 4038.
    EXPECT_DOUBLE_EQ(deliver<2>(b), ((18 - k) * a + k * b) / 18.0) << "call " << k << " after step";
  }
  EXPECT_EQ(deliver<2>(b), b);
}

INSTANTIATE_TEST_SUITE_P(Steps, LeverStep,
                         ::testing::Values(Step{0, 8076}, Step{8076, 0}, Step{-4096, 16383},
                                           Step{16383, -4096}, Step{1000, 1001}),
                         [](const auto& param_info) {
                           // Test names may hold only letters, digits and underscores, so a value
                           // such as -4096 cannot appear with its minus sign. The cast loses
                           // nothing because every step end is a whole number.
                           return "From" +
                                  signed_name(static_cast<std::int64_t>(param_info.param.from)) +
                                  "To" +
                                  signed_name(static_cast<std::int64_t>(param_info.param.to));
                         });

TEST_F(LeverSmoothing, ReturnsMeanOfLast18Samples) {
  std::vector<FLOAT64> samples;
  for (int i = 1; i <= 40; ++i) {
    samples.push_back(i * 37.0);
    const FLOAT64 result = deliver<3>(samples.back());
    // Before call 18 the window still holds initial zeros, so the plain mean of the samples
    // applies only from here. All samples differ, so a window one too long or too short would
    // show: call 18 must give 37 * 9.5 = 351.5.
    if (samples.size() >= 18) {
      FLOAT64 total = 0;
      for (std::size_t j = samples.size() - 18; j < samples.size(); ++j) {
        total += samples[j];
      }
      EXPECT_DOUBLE_EQ(result, total / 18.0) << "call " << i;
    }
  }
}

TEST_F(LeverSmoothing, SingleSampleAmongZerosCountsFor18CallsExactly) {
  EXPECT_EQ(deliver<4>(900), 50.0);
  for (int call = 2; call <= 18; ++call) {
    EXPECT_EQ(deliver<4>(0), 50.0) << "call " << call;
  }
  // Call 19 pushes the 900 out; a window of 19 would still show it here.
  EXPECT_EQ(deliver<4>(0), 0.0);
}

// One case of the suite below. The length of expected also sets how many calls are made; once
// injected runs out, each call delivers 100.0.
struct NonFinite {
  const char* name;
  std::vector<FLOAT64> injected;  // delivered first, then finite samples
  // One letter a result from the first call on: N NaN, + or - an infinity
  // of that sign, f finite.
  std::string expected;
};

char classify(FLOAT64 result) {
  if (std::isnan(result)) {
    return 'N';
  }
  if (std::isinf(result)) {
    return std::signbit(result) ? '-' : '+';
  }
  return 'f';
}

class NonFiniteSample : public GaugeTestWithParam<NonFinite> {};

TEST_P(NonFiniteSample, TakesPartInExactly18ResultsThenResultsAreFiniteAgain) {
  const NonFinite& c = GetParam();
  std::string results;
  for (std::size_t call = 0; call < c.expected.size(); ++call) {
    results += classify(deliver<1>(call < c.injected.size() ? c.injected[call] : 100.0));
  }
  EXPECT_EQ(results, c.expected);
}

constexpr FLOAT64 inf = std::numeric_limits<FLOAT64>::infinity();
const FLOAT64 nan = std::numeric_limits<FLOAT64>::quiet_NaN();

// With both infinities, call 1 sees only the positive one, calls 2 to 18 hold both and give NaN,
// and call 19 has only the negative one left. A running total could not pass this, since it would
// stay NaN once it had become NaN; the mean has to be summed anew from the window.
INSTANTIATE_TEST_SUITE_P(
    Samples, NonFiniteSample,
    ::testing::Values(NonFinite{"NaN", {nan}, std::string(18, 'N') + "ff"},
                      NonFinite{"PlusInfinity", {inf}, std::string(18, '+') + "ff"},
                      NonFinite{"MinusInfinity", {-inf}, std::string(18, '-') + "ff"},
                      NonFinite{"BothInfinities", {inf, -inf}, "+" + std::string(17, 'N') + "-ff"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(LeverSmoothing, StoresEachSampleBytesUnchanged) {
  const FLOAT64 payload_nan = std::bit_cast<FLOAT64>(std::uint64_t{0x7FF8000000001234});
  const FLOAT64 negative_zero = -0.0;
  deliver<3>(payload_nan);
  deliver<3>(negative_zero);
  // Slot 0 holds the newest sample and slot 1 the one before; index 2 is lever 3. The bits are
  // compared because a NaN equals nothing and -0.0 equals 0.0, so a comparison of values could not
  // tell.
  EXPECT_EQ(std::bit_cast<std::uint64_t>(lever_history[2][0]),
            std::bit_cast<std::uint64_t>(negative_zero));
  EXPECT_EQ(std::bit_cast<std::uint64_t>(lever_history[2][1]), 0x7FF8000000001234u);
}

TEST_F(LeverSmoothing, SumsOldestSampleFirst) {
  // Adding 17 ones to 1e16 one at a time loses each of them (the spacing of
  // doubles there is 2); adding them up first keeps 16 of them.
  deliver<4>(1e16);
  FLOAT64 result = 0;
  for (int i = 0; i < 17; ++i) {
    result = deliver<4>(1.0);
  }
  // By the last call 1e16 is the oldest of the 18 samples. The other order's quotient is about
  // 0.89 greater, well above the spacing of doubles at that size, so the two orders cannot round
  // to the same result.
  EXPECT_EQ(result, 1e16 / 18.0);
  EXPECT_NE(result, (1e16 + 16.0) / 18.0);
}

TEST_F(LeverSmoothing, LeversKeepSeparateHistories) {
  for (int i = 0; i < 18; ++i) {
    deliver<1>(5000);
  }
  EXPECT_THAT(lever_history[1], Each(0.0));
  EXPECT_THAT(lever_history[2], Each(0.0));
  EXPECT_THAT(lever_history[3], Each(0.0));
  // 1800 / 18 is 100 only if the other 17 places of lever 2 are still zero. The next line shows in
  // turn that this sample did not enter lever 1's window.
  EXPECT_EQ(deliver<2>(1800), 100.0);
  EXPECT_EQ(deliver<1>(5000), 5000.0);
}

TEST_F(LeverSmoothing, KillAndReinstallKeepTheHistory) {
  const FLOAT64 a = 3000, b = 12000;
  gauge_install(nullptr);
  gauge_initialize();
  host().float_variables[throttle_lever_var(1)] = a;
  for (int i = 0; i < 18; ++i) {
    gauge_update();
  }
  EXPECT_EQ(host().last_result_for(&lever_1.header), a);
  gauge_kill();
  // The window must still hold 18 times a after the second install, so one update with b gives (17
  // * 3000 + 12000) / 18 = 3500. A cleared history would give 12000 / 18, about 666.67.
  gauge_install(nullptr);
  host().float_variables[throttle_lever_var(1)] = b;
  gauge_update();
  EXPECT_EQ(host().last_result_for(&lever_1.header), (17 * a + b) / 18.0);
}

TEST_F(LeverSmoothing, HostUpdateFeedsEachLeverItsOwnEnginesVariable) {
  gauge_install(nullptr);
  for (unsigned engine = 1; engine <= ENGINE_COUNT; ++engine) {
    // Each engine gets its own value, so a lever bound to another engine's variable would show a
    // wrong mean: engine 3 must give 5400 / 18 = 300.
    host().float_variables[throttle_lever_var(engine)] = 1800.0 * engine;
  }
  gauge_update();
  EXPECT_EQ(host().last_result_for(&lever_1.header), 100.0);
  EXPECT_EQ(host().last_result_for(&lever_2.header), 200.0);
  EXPECT_EQ(host().last_result_for(&lever_3.header), 300.0);
  EXPECT_EQ(host().last_result_for(&lever_4.header), 400.0);
}

}  // namespace
