/*
 * Checks what bottom_icon_cb returns and what it does to the icon's image flags, first by calling
 * it directly with built variables and then through a host update. The flags live in the global
 * element rather than in the argument, so the tests set them before the call and read them back
 * after it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/case_names.h"
#include "tests/support/gauge_fixture.h"

namespace {

// Copies raw bytes into the value, so each half can be chosen freely whatever number the eight
// bytes would make as a double.
MODULE_VAR var_with_bytes(UINT32 first, UINT32 last) {
  MODULE_VAR var{};
  std::memcpy(reinterpret_cast<unsigned char*>(&var.var_value), &first, 4);
  std::memcpy(reinterpret_cast<unsigned char*>(&var.var_value) + 4, &last, 4);
  return var;
}

struct IconValue {
  UINT32 first_bytes;
  UINT32 last_bytes;
  FLOAT64 expected;
};

class BottomIconValue : public GaugeTestWithParam<IconValue> {};

TEST_P(BottomIconValue, ReturnsFirstFourBytesAsSignedInteger) {
  MODULE_VAR var = var_with_bytes(GetParam().first_bytes, GetParam().last_bytes);
  EXPECT_EQ(bottom_icon_cb(&var), GetParam().expected);
}

// Pairs that share their first bytes but differ in the last expect the same result, which shows
// the last four are ignored. 0xFFFFFFFF must give -1, not 4294967295, and the final two cases are
// the ends of the signed range.
INSTANTIATE_TEST_SUITE_P(Values, BottomIconValue,
                         ::testing::Values(IconValue{7, 0, 7.0}, IconValue{7, 0xFFFFFFFF, 7.0},
                                           IconValue{7, 0x40490FDB, 7.0},
                                           IconValue{0xFFFFFFFF, 0, -1.0},
                                           IconValue{0xFFFFFFFF, 0x12345678, -1.0},
                                           IconValue{0, 0xFFFFFFFF, 0.0},
                                           IconValue{0x80000000, 0, -2147483648.0},
                                           IconValue{0x7FFFFFFF, 0, 2147483647.0}),
                         [](const auto& param_info) {
                           return hex_name(param_info.param.first_bytes) + "Then" +
                                  hex_name(param_info.param.last_bytes);
                         });

struct FlagsCase {
  FLAGS32 before;
  FLAGS32 after;
};

class BottomIconFlags : public GaugeTestWithParam<FlagsCase> {};

TEST_P(BottomIconFlags, ClearsBit30OfItsOwnFlagsOnly) {
  bottom_icon.header.image_flags = GetParam().before;
  MODULE_VAR var{};
  bottom_icon_cb(&var);
  EXPECT_EQ(bottom_icon.header.image_flags, GetParam().after);
}

// Bit 30 is 0x40000000: 0xC0000003 loses it and keeps bit 31, giving 0x80000003. Values without
// the bit must come back unchanged.
INSTANTIATE_TEST_SUITE_P(Flags, BottomIconFlags,
                         ::testing::Values(FlagsCase{0x3, 0x3}, FlagsCase{0x40000003, 0x3},
                                           FlagsCase{0xC0000003, 0x80000003}, FlagsCase{0, 0},
                                           FlagsCase{0xFFFFFFFF, 0xBFFFFFFF}),
                         [](const auto& param_info) {
                           return "Flags" + hex_name(param_info.param.before);
                         });

using BottomIcon = GaugeTest;

TEST_F(BottomIcon, ReachesItsElementDirectlyNotThroughTheArgument) {
  bottom_icon.header.image_flags = 0x40000003;
  lever_1.header.image_flags = 0x40000003;
  MODULE_VAR unrelated = var_with_bytes(5, 0);
  EXPECT_EQ(bottom_icon_cb(&unrelated), 5.0);
  EXPECT_EQ(bottom_icon.header.image_flags, 0x3u);
  EXPECT_EQ(lever_1.header.image_flags, 0x40000003u);
  // Puts the shared lever's flags back, since the callback left them altered from their usual
  // value.
  lever_1.header.image_flags = ELEMENT_IMAGE_FLAGS;
}

TEST_F(BottomIcon, HostUpdateGivesIconTheVariablesIntegerValue) {
  // Install comes before the update, and the variable is set in between so that the update reads
  // -3.
  gauge_install(nullptr);
  host().integer_variables[VAR_BOTTOM_ICON] = -3;
  gauge_update();
  EXPECT_EQ(host().last_result_for(&bottom_icon.header), -3.0);
}

}  // namespace
