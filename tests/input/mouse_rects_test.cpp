/*
 * Compares each entry of quadrant_mouse_rects, by position, with a literal copy of what it must
 * hold, so any change to a box, cursor, help id, flag or handler has to be made in both places.
 */
#include <gtest/gtest.h>

#include "input/lever_input.h"

namespace {

// The fields that differ between entries. event_id and api_data are left out because the test
// expects 0 and null for every entry.
struct RectRecord {
  UINT32 kind;
  PIXBOX box;
  SINT32 cursor;
  UINT32 help_id;
  FLAGS32 flags;
  MOUSE_HANDLER handler;
};

class QuadrantMouseRects : public ::testing::TestWithParam<std::pair<unsigned, RectRecord>> {};

TEST_P(QuadrantMouseRects, HoldTheRecordInListOrder) {
  const auto& [index, expected] = GetParam();
  const MOUSERECT& rect = quadrant_mouse_rects[index];
  EXPECT_EQ(rect.rect_type, expected.kind);
  EXPECT_EQ(rect.relative_box.x, expected.box.x);
  EXPECT_EQ(rect.relative_box.y, expected.box.y);
  EXPECT_EQ(rect.relative_box.width, expected.box.width);
  EXPECT_EQ(rect.relative_box.height, expected.box.height);
  EXPECT_EQ(rect.cursor, expected.cursor);
  EXPECT_EQ(rect.help_id, expected.help_id);
  EXPECT_EQ(rect.mouse_flags, expected.flags);
  EXPECT_EQ(rect.event_id, 0u);
  EXPECT_EQ(rect.mouse_function, expected.handler);
  EXPECT_EQ(rect.api_data, nullptr);
}

// The two flags 0x20000000 and 0x00800000 combined, written as a number so that the test does not
// depend on the constants it checks.
constexpr FLAGS32 press_and_drag = 0x20800000;

// The order matters beyond this suite, since the strips for engines 1 to 4 are also reached by
// their positions 2 to 5. Their columns, 0-39, 50-79, 90-119 and 130-169, do not overlap.
INSTANTIATE_TEST_SUITE_P(
    NineRecords, QuadrantMouseRects,
    ::testing::Values(
        std::pair{0u, RectRecord{1, {0, 0, 0, 0}, -1, 0, 0, nullptr}},
        std::pair{1u, RectRecord{1, {0, 0, 170, 275}, -1, 0xA509, 0, nullptr}},
        std::pair{2u, RectRecord{2, {0, 0, 40, 250}, 5, 0, press_and_drag, lever_mouse_cb<1>}},
        std::pair{3u, RectRecord{2, {50, 20, 30, 250}, 5, 0, press_and_drag, lever_mouse_cb<2>}},
        std::pair{4u, RectRecord{2, {90, 20, 30, 250}, 5, 0, press_and_drag, lever_mouse_cb<3>}},
        std::pair{5u, RectRecord{2, {130, 0, 40, 250}, 5, 0, press_and_drag, lever_mouse_cb<4>}},
        std::pair{6u, RectRecord{3, {0, 0, 0, 0}, -1, 0, 0, nullptr}},
        std::pair{7u, RectRecord{3, {0, 0, 0, 0}, -1, 0, 0, nullptr}},
        std::pair{8u, RectRecord{0, {0, 0, 0, 0}, -1, 0, 0, nullptr}}),
    [](const auto& param_info) { return "Record" + std::to_string(param_info.param.first); });

}  // namespace
