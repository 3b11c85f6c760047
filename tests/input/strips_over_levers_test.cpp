// The lever strips against the levers they set. The strips are literal boxes
// in the mouse rectangle list; the levers' places come from the picture table
// and their shafts from the painted pictures. A picture moved without its
// strip, or a strip without its picture, fails here.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>
#include <utility>

#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "resources/quadrant_picture_table.h"
#include "tests/support/painted_pictures.h"

namespace {

struct Lever {
  unsigned engine;
  QuadrantPictureIndex picture;
  const ELEMENT_SLIDER* element;
  MOUSE_HANDLER handler;
};

const Lever levers[] = {{1, PICTURE_LEVER_1, &lever_1, lever_mouse_cb<1>},
                        {2, PICTURE_LEVER_2, &lever_2, lever_mouse_cb<2>},
                        {3, PICTURE_LEVER_3, &lever_3, lever_mouse_cb<3>},
                        {4, PICTURE_LEVER_4, &lever_4, lever_mouse_cb<4>}};

// The strip whose handler sets the lever's engine.
const PIXBOX& strip_of(const Lever& lever) {
  for (const MOUSERECT& rect : quadrant_mouse_rects) {
    if (rect.mouse_function == lever.handler) {
      return rect.relative_box;
    }
  }
  throw std::logic_error("no strip for engine " + std::to_string(lever.engine));
}

// The design-grid columns of the lever's shaft where it ends in its slot: the
// visible columns of its picture's bottom row, at the picture's place.
std::pair<int, int> shaft_end_columns(const Lever& lever) {
  const QuadrantPicture& place = quadrant_pictures[lever.picture];
  const dib::Bitmap& picture = painted(static_cast<int>(place.number));
  std::pair<int, int> columns{-1, -1};
  for (int column = 0; column < picture.width; ++column) {
    if (!picture.at(column, picture.height - 1).is_black()) {
      columns.first = columns.first < 0 ? place.x + column : columns.first;
      columns.second = place.x + column;
    }
  }
  return columns;
}

TEST(LeverStrips, EachStandsOverItsOwnLeversShaftAndNoOther) {
  for (const Lever& strip_lever : levers) {
    const PIXBOX& strip = strip_of(strip_lever);
    for (const Lever& lever : levers) {
      const auto [first, last] = shaft_end_columns(lever);
      ASSERT_GE(first, 0) << "lever " << lever.engine << " has no shaft end";
      const bool over = strip.x <= last && first <= strip.x + strip.width - 1;
      EXPECT_EQ(over, lever.engine == strip_lever.engine)
          << "strip " << strip_lever.engine << " (columns " << strip.x << "-"
          << strip.x + strip.width - 1 << ") and lever " << lever.engine << "'s shaft (columns "
          << first << "-" << last << ")";
    }
  }
}

// At 16383, the most a strip sends, each lever's picture rises to the top row
// of its strip: the outer levers' to row 0, the inner levers' to row 20.
TEST(LeverStrips, EachBeginsAtTheRowItsLeverRisesToAtFullThrottle) {
  for (const Lever& lever : levers) {
    const double top = quadrant_pictures[lever.picture].y + THROTTLE_MAX * lever.element->scale_y;
    EXPECT_EQ(static_cast<int>(std::floor(top)), strip_of(lever).y)
        << "engine " << lever.engine << ": the picture's top at " << top;
  }
}

}  // namespace
