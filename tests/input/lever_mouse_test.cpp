/*
 * Calls the four strip handlers with chosen pointer positions and checks the key event each sends.
 * For a background of height H the value is (H - y) * 16383 / H, cut towards zero and held within
 * -4096 to 16383. The fixture tests go through the handlers, which read the displayed background
 * at every call and send nothing when there is no usable one. The last tests call
 * lever_value_from_height alone, against plain 32-bit steps where these fit and against the exact
 * quotient beyond.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <tuple>

#include "tests/support/case_names.h"
#include "tests/support/exact_quotient.h"
#include "tests/support/gauge_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The null at index 0 lets engine numbers 1 to 4 be used as indices directly; 0 must not be passed
// to press.
constexpr MOUSE_HANDLER strip_handler[] = {nullptr, lever_mouse_cb<1>, lever_mouse_cb<2>,
                                           lever_mouse_cb<3>, lever_mouse_cb<4>};

SINT32 press(unsigned engine, SINT32 x, SINT32 y, FLAGS32 flags = MOUSE_LEFTSINGLE) {
  PIXPOINT point{x, y};
  return strip_handler[engine](&point, flags);
}

struct WorkedValue {
  SINT32 y;
  SINT32 sent;
};

// Runs every worked value on every strip, 4 * 17 = 68 cases.
class WorkedTable : public GaugeTestWithParam<std::tuple<unsigned, WorkedValue>> {};

TEST_P(WorkedTable, SendsTruncatedBoundedValueAsTheStripsEvent) {
  const auto& [engine, worked] = GetParam();
  show_background(286);
  EXPECT_EQ(press(engine, 10, worked.y), 0);
  // At height 286, y 145 gives 141 * 16383 / 286 = 8076.9, sent as 8076. Below the bottom edge the
  // cut is still towards zero: y 287 gives -57.3, sent as -57, where rounding down would send -58.
  // y 358 gives about -4124 and is held at -4096.
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011Cu + engine - 1, worked.sent}));
}

INSTANTIATE_TEST_SUITE_P(
    AllFourStripsAtDesignHeight, WorkedTable,
    ::testing::Combine(
        ::testing::Values(1u, 2u, 3u, 4u),
        ::testing::Values(WorkedValue{-10, 16383}, WorkedValue{0, 16383}, WorkedValue{1, 16325},
                          WorkedValue{20, 15237}, WorkedValue{125, 9222}, WorkedValue{143, 8191},
                          WorkedValue{145, 8076}, WorkedValue{250, 2062}, WorkedValue{270, 916},
                          WorkedValue{285, 57}, WorkedValue{286, 0}, WorkedValue{287, -57},
                          WorkedValue{300, -801}, WorkedValue{357, -4067}, WorkedValue{358, -4096},
                          WorkedValue{1000, -4096}, WorkedValue{100000, -4096})),
    [](const auto& param_info) {
      const WorkedValue& worked = std::get<1>(param_info.param);
      return "Engine" + std::to_string(std::get<0>(param_info.param)) + "Y" +
             signed_name(worked.y) + "Sends" + signed_name(worked.sent);
    });

using LeverMouse = GaugeTest;

TEST_F(LeverMouse, IgnoresXAndMouseFlags) {
  show_background(286);
  for (SINT32 x : {-500, 0, 35, 49, 170, 9999}) {
    for (FLAGS32 flags : {FLAGS32{0}, MOUSE_LEFTSINGLE, MOUSE_LEFTDRAG, FLAGS32{0xFFFFFFFF}}) {
      press(3, x, 145, flags);
    }
  }
  // 6 positions times 4 flag values. The count has to be checked first, because Each also passes
  // on an empty list.
  ASSERT_EQ(host().key_events.size(), 24u);
  EXPECT_THAT(host().key_events, ::testing::Each(KeyEvent{0x1011E, 8076}));
}

TEST_F(LeverMouse, IdenticalCallsSendIdenticalEventsEachTime) {
  show_background(286);
  press(4, 150, 125);
  press(4, 150, 125, MOUSE_LEFTDRAG);
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011F, 9222}, KeyEvent{0x1011F, 9222}));
  EXPECT_THAT(host().service_names(), ElementsAre("trigger_key_event", "trigger_key_event"));
}

TEST_F(LeverMouse, ScalesByTheDisplayedHeightReadAtEveryCall) {
  show_background(143);
  press(1, 0, 125);
  // Changes the height in place, without a new install, so a handler that had kept the first
  // height would fail. 282 / 572 is the same share as 141 / 286, hence again 8076.
  host().root_image.dim.y = 572;
  press(1, 0, 290);
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011C, 2062}, KeyEvent{0x1011C, 8076}));
}

// The height counts only when has_image is true.
struct MissingBackground {
  const char* name;
  bool has_image;
  SINT32 height;
};

class LeverMouseWithoutBackground : public GaugeTestWithParam<MissingBackground> {};

TEST_P(LeverMouseWithoutBackground, SendsNothingAndReturnsZero) {
  if (GetParam().has_image) {
    show_background(GetParam().height);
  }
  for (unsigned engine = 1; engine <= 4; ++engine) {
    EXPECT_EQ(press(engine, 10, 100), 0);
  }
  // Looks at all recorded calls, not just key events, so no other service may be called either. A
  // height of zero must be caught before the division.
  EXPECT_THAT(host().calls, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, LeverMouseWithoutBackground,
                         ::testing::Values(MissingBackground{"NoImage", false, 0},
                                           MissingBackground{"ZeroHeight", true, 0},
                                           MissingBackground{"NegativeHeight", true, -286},
                                           MissingBackground{"MostNegativeHeight", true,
                                                             std::numeric_limits<SINT32>::min()}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(LeverMouse, StripsAreReachableOnlyBetweenInstallAndKill) {
  gauge_install(nullptr);
  press(2, 60, 145);
  gauge_kill();
  // The handler can still be called after the kill, but this press must add no second event.
  press(2, 60, 145);
  EXPECT_THAT(host().key_events, ElementsAre(KeyEvent{0x1011D, 8076}));
}

void expect_exact_bounded_quotient(std::int64_t height, std::int64_t y, SINT32 got) {
  EXPECT_TRUE(is_bounded_true_quotient(height, y, got))
      << "H " << height << " y " << y << " got " << got;
}

TEST(LeverValue, MatchesExactQuotientForEveryHeightTo4096AndYFromMinus2HTo3H) {
  for (SINT32 height = 1; height <= 4096; ++height) {
    // This range takes the quotient from 3 * 16383 down to -2 * 16383, so both bounds are crossed
    // at every height. The largest product, 3 * 4096 * 16383, is about 201 million and fits in 32
    // bits.
    for (SINT32 y = -2 * height; y <= 3 * height; ++y) {
      const SINT32 got = lever_value_from_height(height, y);
      // Within 32 bits the plain integer steps give the same value.
      const SINT32 product = (height - y) * 16383;
      const SINT32 stepwise = std::max(std::min(product / height, 16383), -4096);
      // ASSERT ends the test at the first mismatch; with about 42 million pairs, EXPECT could
      // flood the output.
      ASSERT_EQ(got, stepwise) << "H " << height << " y " << y;
      ASSERT_TRUE(is_bounded_true_quotient(height, y, got)) << "H " << height << " y " << y;
    }
  }
}

struct FarPoint {
  SINT32 height;
  SINT32 y;
};

class LeverValueFarOff : public ::testing::TestWithParam<FarPoint> {};

// Covers points where 32-bit arithmetic would overflow, in the product or already in height - y,
// as with y at int_min.
TEST_P(LeverValueFarOff, GivesTheBoundedTrueQuotientBeyond32BitProducts) {
  const auto [height, y] = GetParam();
  expect_exact_bounded_quotient(height, y, lever_value_from_height(height, y));
}

constexpr SINT32 int_min = std::numeric_limits<SINT32>::min();
constexpr SINT32 int_max = std::numeric_limits<SINT32>::max();

// For height 286, y 131366 gives -131080 * 16383 = -2147483640, which just fits in 32 bits, while
// y 131367 is the first that does not. y -131080 goes past the positive end.
INSTANTIATE_TEST_SUITE_P(
    Points, LeverValueFarOff,
    ::testing::Values(FarPoint{286, int_min}, FarPoint{286, int_max}, FarPoint{286, -131080},
                      FarPoint{286, 131366}, FarPoint{286, 131367}, FarPoint{1, int_max},
                      FarPoint{1, int_min}, FarPoint{int_max, 0}, FarPoint{int_max, int_max},
                      FarPoint{int_max, int_max - 1}, FarPoint{int_max, int_min},
                      FarPoint{int_max, 1073741823}, FarPoint{1000000, 500000},
                      FarPoint{2000000000, 1999999999}, FarPoint{2000000000, 2000000001},
                      FarPoint{1048576, 2147483647}),
    [](const auto& param_info) {
      return "Height" + signed_name(param_info.param.height) + "Y" +
             signed_name(param_info.param.y);
    });

}  // namespace
