/*
 * Checks the gauge's element records as they stand at load, before a host has filled in anything.
 * One test walks the chain from the root list, parameterized tests compare the common headers and
 * the lever bindings with literal values, and the rest cover the bitmap numbers, failure lists,
 * background and icon. The literals are written out here so that a change to the records or the
 * picture table has to be repeated in the tests.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "module/gauge_module.h"
#include "resources/quadrant_picture_table.h"
#include "tests/support/recording_panels.h"

namespace {

using ::testing::ElementsAre;

// The order is not numeric: levers 2 and 3 come before 1 and 4. The icon ends the chain, so its
// next-list is null rather than an empty list.
TEST(ElementTree, WalkFromRootMeetsSixElementsInChainOrder) {
  EXPECT_THAT(element_chain(quadrant_element_list),
              ElementsAre(&quadrant_background.header, &lever_2.header, &lever_3.header,
                          &lever_1.header, &lever_4.header, &bottom_icon.header));
  EXPECT_EQ(bottom_icon.header.next_element, nullptr);
}

struct ElementRecord {
  const char* name;
  ELEMENT_HEADER* element;
  UINT32 kind;
  UINT32 bitmap;
  PIXPOINT position;
  FAILURE_RECORD* failures;
  ELEMENT_HEADER* next;  // the one entry of its next-list, or null for none
};

class ElementRecords : public ::testing::TestWithParam<ElementRecord> {};

// Runs once for each element. Position, kind, bitmap and lists vary by row, while the gauge
// header, image flags of 3 and zeroed fields must be the same for all six.
TEST_P(ElementRecords, HoldKindBitmapPositionListsAndZeroedHostFields) {
  const ElementRecord& expected = GetParam();
  const ELEMENT_HEADER& header = *expected.element;
  EXPECT_EQ(header.element_type, expected.kind);
  EXPECT_EQ(header.resource_id, expected.bitmap);
  EXPECT_EQ(header.position.x, expected.position.x);
  EXPECT_EQ(header.position.y, expected.position.y);
  EXPECT_EQ(header.previous_position.x, 0);
  EXPECT_EQ(header.previous_position.y, 0);
  EXPECT_EQ(header.ofs.x, 0);
  EXPECT_EQ(header.ofs.y, 0);
  EXPECT_EQ(header.gauge_header, &quadrant_gauge_header);
  EXPECT_EQ(header.previous_element, nullptr);
  EXPECT_EQ(header.failure_systems, expected.failures);
  EXPECT_EQ(header.image_flags, 3u);
  EXPECT_EQ(header.aux_image_flags, 0u);
  EXPECT_EQ(header.reserved, 0u);
  if (expected.next == nullptr) {
    EXPECT_EQ(header.next_element, nullptr);
  } else {
    // ASSERT stops the test here on null, because the next lines read through the pointer. A
    // next-list holds one element followed by a null that ends it.
    ASSERT_NE(header.next_element, nullptr);
    EXPECT_EQ(header.next_element[0], expected.next);
    EXPECT_EQ(header.next_element[1], nullptr);
  }
}

// Failure lists count from 0 and levers from 1, so lever 2 expects lever_failure_list[1]. The
// first string of each row becomes part of the test's name, so it must be unique and plain letters
// or digits.
INSTANTIATE_TEST_SUITE_P(
    SixElements, ElementRecords,
    ::testing::Values(
        ElementRecord{
            "background", &quadrant_background.header, 0, 4096, {0, 0}, nullptr, &lever_2.header},
        ElementRecord{
            "lever2", &lever_2.header, 3, 8196, {60, 120}, lever_failure_list[1], &lever_3.header},
        ElementRecord{
            "lever3", &lever_3.header, 3, 8200, {89, 120}, lever_failure_list[2], &lever_1.header},
        ElementRecord{
            "lever1", &lever_1.header, 3, 8192, {0, 100}, lever_failure_list[0], &lever_4.header},
        ElementRecord{"lever4",
                      &lever_4.header,
                      3,
                      8204,
                      {90, 100},
                      lever_failure_list[3],
                      &bottom_icon.header},
        ElementRecord{"icon", &bottom_icon.header, 4, 9472, {0, 236}, nullptr, nullptr}),
    [](const auto& test) { return std::string(test.param.name); });

// The constants come from the picture table, so comparing them with literals catches a renumbered
// row: 0x2004 is 8196, lever 2.
TEST(ElementTree, BitmapConstantsAreTheResourceNumbers) {
  EXPECT_EQ(BMP_QUADRANT_BACKGROUND, 0x1000);
  EXPECT_EQ(BMP_LEVER_1, 0x2000);
  EXPECT_EQ(BMP_LEVER_2, 0x2004);
  EXPECT_EQ(BMP_LEVER_3, 0x2008);
  EXPECT_EQ(BMP_LEVER_4, 0x200C);
  EXPECT_EQ(BMP_BOTTOM_ICON, 0x2500);
}

TEST(ElementTree, BackgroundHasNoImageOrHostStateAtLoad) {
  EXPECT_EQ(quadrant_background.image_data, nullptr);
  for (UINT32 word : quadrant_background.host_words) {
    EXPECT_EQ(word, 0u);
  }
}

struct LeverBinding {
  ELEMENT_SLIDER* lever;
  ID token;
  ELEMENT_CALLBACK callback;
};

class LeverBindings : public ::testing::TestWithParam<LeverBinding> {};

// The y side carries a token, callback and scale, while the x side must be wholly empty: id 0, no
// callback, scale 0. Pointers and values start cleared on the y side too.
TEST_P(LeverBindings, BindOnlyTheYAxisToTheEnginesThrottleLever) {
  const ELEMENT_SLIDER& lever = *GetParam().lever;
  EXPECT_EQ(lever.image_data, nullptr);
  EXPECT_EQ(lever.source_var_y.id, GetParam().token);
  EXPECT_EQ(lever.source_var_y.var_ptr, nullptr);
  EXPECT_EQ(lever.source_var_y.var_type, 0u);
  EXPECT_EQ(lever.source_var_y.var_value.n, 0.0);
  EXPECT_EQ(lever.source_var_y.var_old.n, 0.0);
  EXPECT_EQ(lever.callback_y, GetParam().callback);
  // Compared exactly, not within a tolerance, so any change to the scale's digits fails.
  EXPECT_EQ(lever.scale_y, -0.0061);
  EXPECT_EQ(lever.reserved_y, 0u);
  EXPECT_EQ(lever.source_var_x.id, 0u);
  EXPECT_EQ(lever.callback_x, nullptr);
  EXPECT_EQ(lever.scale_x, 0.0);
  EXPECT_EQ(lever.reserved_x, 0u);
  for (UINT32 word : lever.host_words) {
    EXPECT_EQ(word, 0u);
  }
}

// Tokens rise by 35 from one lever to the next, 128, 163, 198, 233, and the callback's template
// argument is the lever's own number, counted from 1.
INSTANTIATE_TEST_SUITE_P(FourLevers, LeverBindings,
                         ::testing::Values(LeverBinding{&lever_1, 128, lever_position_cb<1>},
                                           LeverBinding{&lever_2, 163, lever_position_cb<2>},
                                           LeverBinding{&lever_3, 198, lever_position_cb<3>},
                                           LeverBinding{&lever_4, 233, lever_position_cb<4>}),
                         [](const auto& param_info) {
                           return "Token" + std::to_string(param_info.param.token);
                         });

// Each list is two records long, and the one with key 0 ends it. The last two checks compare only
// neighbouring pairs; ElementRecords ties each lever to its own list.
TEST(ElementTree, EachLeverHasItsOwnFailureListOfKey2ThenEnd) {
  for (unsigned lever = 0; lever < ENGINE_COUNT; ++lever) {
    EXPECT_EQ(lever_failure_list[lever][0].failure_key, 2u);
    EXPECT_EQ(lever_failure_list[lever][0].action, 0u);
    EXPECT_EQ(lever_failure_list[lever][1].failure_key, 0u);
    EXPECT_EQ(lever_failure_list[lever][1].action, 0u);
  }
  EXPECT_NE(lever_1.header.failure_systems, lever_2.header.failure_systems);
  EXPECT_NE(lever_3.header.failure_systems, lever_4.header.failure_systems);
}

TEST(ElementTree, IconBindsVariable1WithOneImage) {
  EXPECT_EQ(bottom_icon.image_data, nullptr);
  EXPECT_EQ(bottom_icon.source_var.id, 1u);
  EXPECT_EQ(bottom_icon.source_var.var_ptr, nullptr);
  EXPECT_EQ(bottom_icon.callback, &bottom_icon_cb);
  // The sixth setting alone is 1. ElementsAre also fixes the number of settings at ten, so adding
  // one fails here.
  EXPECT_THAT(bottom_icon.settings, ElementsAre(0u, 0u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 0u));
}

}  // namespace
