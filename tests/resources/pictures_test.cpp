#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/expected_colour_table.h"
#include "tests/support/painted_pictures.h"

namespace {

constexpr int BACKGROUND = BMP_QUADRANT_BACKGROUND, LEVER_1 = BMP_LEVER_1, LEVER_2 = BMP_LEVER_2,
              LEVER_3 = BMP_LEVER_3, LEVER_4 = BMP_LEVER_4, ICON = BMP_BOTTOM_ICON;

int grey_of(const dib::Bitmap& picture, int column, int row) {
  const dib::Colour colour = picture.at(column, row);
  EXPECT_TRUE(colour.red == colour.green && colour.green == colour.blue) << column << "," << row;
  return colour.red;
}

struct PictureFormat {
  int number;
  int width;
  int height;
  std::uint32_t image_size;
  std::size_t resource_bytes;
  double see_through_share;
};

class PictureFormats : public ::testing::TestWithParam<PictureFormat> {};

TEST_P(PictureFormats, AreUncompressed8BitBottomUpWithTheFullColourTable) {
  const PictureFormat& expected = GetParam();
  const std::vector<std::uint8_t> bytes = painted_dib(expected.number);
  EXPECT_EQ(bytes.size(), expected.resource_bytes);
  const dib::Bitmap& picture = painted(expected.number);
  const dib::Header& h = picture.header;
  EXPECT_EQ(h.header_size, 40u);
  EXPECT_EQ(h.width, expected.width);
  EXPECT_EQ(h.height, expected.height);
  EXPECT_EQ(h.planes, 1);
  EXPECT_EQ(h.bits_per_pixel, 8);
  EXPECT_EQ(h.compression, 0u);
  EXPECT_EQ(h.image_size, expected.image_size);
  EXPECT_EQ(h.x_resolution, 0);
  EXPECT_EQ(h.y_resolution, 0);
  EXPECT_EQ(h.colours_used, 0u);
  EXPECT_EQ(h.colours_important, 0u);
  // Row padding is zero bytes.
  const std::size_t stride = h.image_size / static_cast<std::size_t>(h.height);
  for (int row = 0; row < h.height; ++row) {
    for (std::size_t pad = static_cast<std::size_t>(h.width); pad < stride; ++pad) {
      ASSERT_EQ(bytes[40 + 1024 + static_cast<std::size_t>(row) * stride + pad], 0);
    }
  }
}

TEST_P(PictureFormats, CarryTheSharedColourTable) {
  const dib::Bitmap& picture = painted(GetParam().number);
  ASSERT_EQ(picture.colour_table.size(), 256u);
  const auto expected = expected_colour_table_0_to_191();
  for (std::size_t entry = 0; entry < expected.size(); ++entry) {
    const dib::Colour got = picture.colour_table[entry];
    EXPECT_EQ((std::array{int{got.red}, int{got.green}, int{got.blue}}),
              (std::array{expected[entry].red, expected[entry].green, expected[entry].blue}))
        << "entry " << entry;
  }
  EXPECT_EQ(picture.colour_table, painted(BACKGROUND).colour_table);
}

TEST_P(PictureFormats, DrawOnlyWithTheGreyRampAndNoVisiblePixelDarkerThanGrey32) {
  const dib::Bitmap& picture = painted(GetParam().number);
  for (std::uint8_t entry : picture.entries) {
    ASSERT_LT(entry, 32);
    ASSERT_TRUE(entry == 0 || entry >= 4) << "entry " << int{entry};
  }
}

TEST_P(PictureFormats, HaveTheirShareOfSeeThroughPixels) {
  const dib::Bitmap& picture = painted(GetParam().number);
  double see_through = 0;
  for (std::uint8_t entry : picture.entries) {
    see_through += entry == 0 ? 1 : 0;
  }
  EXPECT_NEAR(see_through / static_cast<double>(picture.entries.size()),
              GetParam().see_through_share, 0.01);
}

INSTANTIATE_TEST_SUITE_P(SixPictures, PictureFormats,
                         ::testing::Values(PictureFormat{BACKGROUND, 170, 286, 49192, 50256, 0.57},
                                           PictureFormat{LEVER_1, 81, 167, 14028, 15092, 0.80},
                                           PictureFormat{LEVER_2, 20, 140, 2800, 3864, 0.70},
                                           PictureFormat{LEVER_3, 20, 140, 2800, 3864, 0.70},
                                           PictureFormat{LEVER_4, 81, 167, 14028, 15092, 0.80},
                                           PictureFormat{ICON, 166, 50, 8400, 9464, 1.0}),
                         [](const auto& param_info) {
                           return "Bitmap" + std::to_string(param_info.param.number);
                         });

// Background ---------------------------------------------------------------

struct Slot {
  int first_column, last_column, first_row, last_row;
};
constexpr Slot slots[] = {
    {36, 43, 113, 243}, {67, 75, 112, 249}, {94, 104, 112, 246}, {127, 136, 113, 248}};

bool in_slot(int column, int row) {
  for (const Slot& slot : slots) {
    if (column >= slot.first_column && column <= slot.last_column && row >= slot.first_row &&
        row <= slot.last_row) {
      return true;
    }
  }
  return false;
}

TEST(Background, RowsAboveAndBelowTheBodyAreWhollySeeThrough) {
  const dib::Bitmap& background = painted(BACKGROUND);
  for (int row = 0; row < 286; ++row) {
    if (row > 98 && row < 250) {
      continue;
    }
    for (int column = 0; column < 170; ++column) {
      ASSERT_EQ(background.entry_at(column, row), 0) << column << "," << row;
    }
  }
}

TEST(Background, BodyFillsItsExtentWithSidesSteppedInOnTwoRowRanges) {
  const dib::Bitmap& background = painted(BACKGROUND);
  for (int row = 99; row <= 235; ++row) {
    const bool stepped = row <= 106 || (row >= 147 && row <= 188);
    const int first = stepped ? 9 : 8, last = stepped ? 157 : 158;
    for (int column = 0; column < 170; ++column) {
      const bool inside = column >= first && column <= last;
      ASSERT_EQ(background.entry_at(column, row) != 0, inside) << column << "," << row;
    }
  }
}

TEST(Background, FourSlotsAreGrey32AndNothingElseIs) {
  const dib::Bitmap& background = painted(BACKGROUND);
  for (int row = 0; row < 286; ++row) {
    for (int column = 0; column < 170; ++column) {
      ASSERT_EQ(background.entry_at(column, row) == 4, in_slot(column, row))
          << column << "," << row;
    }
  }
}

TEST(Background, IsShadedInHorizontalBandsOneRampStepApart) {
  const dib::Bitmap& background = painted(BACKGROUND);
  std::vector<int> band_entry;  // per row 99 ... 235, checked uniform across the body
  for (int row = 99; row <= 235; ++row) {
    int entry = -1;
    for (int column = 9; column <= 157; ++column) {
      if (in_slot(column, row)) {
        continue;
      }
      if (entry < 0) {
        entry = background.entry_at(column, row);
      }
      ASSERT_EQ(background.entry_at(column, row), entry) << column << "," << row;
    }
    band_entry.push_back(entry);
  }
  auto level = [&](int row) { return grey_of(background, 20, row); };
  EXPECT_EQ(level(99), 227);
  for (int row = 100; row <= 106; ++row) EXPECT_EQ(level(row), 219) << row;
  for (int row = 120; row <= 132; ++row) EXPECT_EQ(level(row), 195) << row;
  for (int row = 161; row <= 174; ++row) EXPECT_EQ(level(row), 235) << row;
  EXPECT_EQ(level(234), 97);
  EXPECT_EQ(level(235), 130);
  for (int row = 100; row <= 234; ++row) {
    EXPECT_EQ(std::abs(band_entry[row - 99] - band_entry[row - 100]) <= 1, true) << "row " << row;
  }
  // From the lightest band down, every band is darker and no wider than the one above.
  int width = 0, previous_width = 1000;
  for (int row = 175; row <= 234; ++row) {
    ++width;
    if (row == 234 || band_entry[row - 99 + 1] != band_entry[row - 99]) {
      if (row != 234) {
        EXPECT_EQ(band_entry[row - 99 + 1], band_entry[row - 99] - 1) << "below row " << row;
      }
      EXPECT_LE(width, previous_width) << "band ending at row " << row;
      previous_width = width;
      width = 0;
    }
  }
}

// Levers --------------------------------------------------------------------

TEST(OuterLever, HandleBarHasWhiteCapsAndACylinderBetween) {
  const dib::Bitmap& lever = painted(LEVER_1);
  for (int row = 0; row <= 17; ++row) {
    EXPECT_EQ(grey_of(lever, 0, row), 255);
    EXPECT_EQ(grey_of(lever, 80, row), 255);
  }
  for (int column = 1; column <= 79; ++column) {
    EXPECT_EQ(lever.entry_at(column, 0), 0);
    EXPECT_EQ(lever.entry_at(column, 17), 0);
    EXPECT_EQ(grey_of(lever, column, 1), 56);
    EXPECT_EQ(grey_of(lever, column, 16), 121);
    EXPECT_EQ(grey_of(lever, column, 8), 235);
    EXPECT_EQ(grey_of(lever, column, 9), 235);
    for (int row = 1; row <= 16; ++row) {
      EXPECT_LE(grey_of(lever, column, row), 235);
    }
  }
}

// The shaft's columns at a row: first and last visible column.
std::pair<int, int> shaft_extent(const dib::Bitmap& lever, int row) {
  int first = -1, last = -1;
  for (int column = 0; column < lever.width; ++column) {
    if (lever.entry_at(column, row) != 0) {
      if (first < 0) {
        first = column;
      }
      EXPECT_TRUE(last < 0 || last == column - 1) << "gap in row " << row;
      last = column;
    }
  }
  return {first, last};
}

TEST(OuterLever, ShaftRunsStraightThenSlantsRightThenStraightIntoItsSlot) {
  const dib::Bitmap& lever = painted(LEVER_1);
  for (int row = 18; row <= 37; ++row) {
    EXPECT_EQ(shaft_extent(lever, row), std::pair(1, 12)) << row;
  }
  EXPECT_EQ(shaft_extent(lever, 38), std::pair(3, 12));
  EXPECT_EQ(shaft_extent(lever, 80), std::pair(19, 28));
  EXPECT_EQ(shaft_extent(lever, 120), std::pair(33, 43));
  for (int row = 129; row <= 166; ++row) {
    EXPECT_EQ(shaft_extent(lever, row), std::pair(37, 43)) << row;
  }
  for (int row = 39; row < 129; ++row) {
    const auto [first, last] = shaft_extent(lever, row);
    const auto [above_first, above_last] = shaft_extent(lever, row - 1);
    EXPECT_GE(first, above_first) << row;
    EXPECT_LE(first - above_first, 1) << row;
    EXPECT_GE(last, above_last) << row;
    if (row <= 120) {
      EXPECT_GE(last - first + 1, 10) << row;
      EXPECT_LE(last - first + 1, 11) << row;
    } else {  // narrowing to the straight end
      EXPECT_LE(last - first, above_last - above_first) << row;
    }
  }
}

TEST(OuterLever, ShaftIsGrey162WithALighterFringe) {
  const dib::Bitmap& lever = painted(LEVER_1);
  for (int row = 18; row <= 166; ++row) {
    const auto [first, last] = shaft_extent(lever, row);
    for (int column = first; column <= last; ++column) {
      const int grey = grey_of(lever, column, row);
      if (column == first || column == last) {
        EXPECT_TRUE(grey >= 170 && grey <= 211) << column << "," << row;
      } else {
        EXPECT_EQ(grey, 162) << column << "," << row;
      }
    }
  }
}

TEST(OuterLever, RightLeverIsTheExactMirrorOfTheLeft) {
  const dib::Bitmap& left = painted(LEVER_1);
  const dib::Bitmap& right = painted(LEVER_4);
  for (int row = 0; row < 167; ++row) {
    for (int column = 0; column < 81; ++column) {
      ASSERT_EQ(right.entry_at(column, row), left.entry_at(80 - column, row))
          << column << "," << row;
    }
  }
}

TEST(InnerLever, BothInnerLeversAreIdenticalPixelForPixel) {
  EXPECT_EQ(painted(LEVER_2).entries, painted(LEVER_3).entries);
}

TEST(InnerLever, IsATHandleOnAShadedRod) {
  const dib::Bitmap& lever = painted(LEVER_2);
  for (int row = 0; row <= 18; ++row) {
    for (int column = 0; column < 20; ++column) {
      ASSERT_EQ(lever.entry_at(column, row), 0);
    }
  }
  for (int column = 0; column < 20; ++column) {
    EXPECT_EQ(grey_of(lever, column, 19), 97);
    EXPECT_EQ(grey_of(lever, column, 21), 255);
    EXPECT_EQ(grey_of(lever, column, 26), 203);
    EXPECT_EQ(grey_of(lever, column, 27), 255);
    for (int row = 22; row <= 26; ++row) {
      EXPECT_LE(grey_of(lever, column, row), grey_of(lever, column, row - 1)) << "fades downward";
    }
  }
  for (int row = 28; row <= 139; ++row) {
    EXPECT_EQ(shaft_extent(lever, row), std::pair(7, 12)) << row;
    EXPECT_EQ(grey_of(lever, 7, row), 255);
    EXPECT_EQ(grey_of(lever, 12, row), 97);
    for (int column = 8; column <= 11; ++column) {
      EXPECT_TRUE(grey_of(lever, column, row) >= 195 && grey_of(lever, column, row) <= 247);
    }
  }
}

TEST(BottomIcon, IsWhollySeeThrough) {
  for (std::uint8_t entry : painted(ICON).entries) {
    ASSERT_EQ(entry, 0);
  }
}

// How the pictures fit together --------------------------------------------

struct Placement {
  int number;
  int x;
  int y;
};
// Each lever's picture where its element stands at value 0, from the table.
constexpr Placement placement(QuadrantPictureIndex index) {
  return {static_cast<int>(quadrant_pictures[index].number), quadrant_pictures[index].x,
          quadrant_pictures[index].y};
}
constexpr Placement lever_1_at = placement(PICTURE_LEVER_1),
                    lever_2_at = placement(PICTURE_LEVER_2),
                    lever_3_at = placement(PICTURE_LEVER_3),
                    lever_4_at = placement(PICTURE_LEVER_4);

std::set<std::pair<int, int>> placed(Placement at, int raised = 0) {
  return visible_pixels(painted(at.number), at.x, at.y - raised);
}

TEST(Fit, ShaftsLowerEndsLieInsideTheirSlotsAtEveryLeverPosition) {
  const std::pair<Placement, Slot> pairs[] = {{lever_1_at, slots[0]},
                                              {lever_2_at, slots[1]},
                                              {lever_3_at, slots[2]},
                                              {lever_4_at, slots[3]}};
  for (const auto& [at, slot] : pairs) {
    const dib::Bitmap& lever = painted(at.number);
    const int bottom = lever.height - 1;
    const auto [first, last] = shaft_extent(lever, bottom);
    EXPECT_GE(at.x + first, slot.first_column) << at.number;
    EXPECT_LE(at.x + last, slot.last_column) << at.number;
    // The lever's lowest ten rows are straight, so the end stays over the slot
    // as the lever slides.
    for (int row = bottom - 9; row < bottom; ++row) {
      EXPECT_EQ(shaft_extent(lever, row), std::pair(first, last)) << at.number << " row " << row;
    }
  }
}

TEST(Fit, NoTwoLeversShareAVisiblePixelAtTheSamePosition) {
  const Placement levers[] = {lever_1_at, lever_2_at, lever_3_at, lever_4_at};
  for (int raised : {-25, 0, 50, 100}) {
    for (const Placement& a : levers) {
      for (const Placement& b : levers) {
        if (a.number < b.number) {
          EXPECT_FALSE(share_a_pixel(placed(a, raised), placed(b, raised)))
              << a.number << " and " << b.number << " raised " << raised;
        }
      }
    }
  }
}

struct Meeting {
  Placement inner;
  Placement outer;
  int first_meeting;  // inner lever's height above the outer at which they first meet; 0 for never
};

class LeversMeet : public ::testing::TestWithParam<Meeting> {};

// "Lever2" for lever 2's placement.
std::string lever_name(const Placement& at) {
  const Placement levers[] = {lever_1_at, lever_2_at, lever_3_at, lever_4_at};
  for (int lever = 0; lever < 4; ++lever) {
    if (levers[lever].number == at.number) {
      return "Lever" + std::to_string(lever + 1);
    }
  }
  return "Bitmap" + std::to_string(at.number);
}

TEST_P(LeversMeet, OnlyOnceTheInnerLeverStandsHighEnough) {
  const auto [inner, outer, first_meeting] = GetParam();
  const auto outer_pixels = placed(outer);
  // Levers range from 25 below to 100 above their design positions.
  for (int higher = -125; higher <= 125; ++higher) {
    const bool meet = share_a_pixel(placed(inner, higher), outer_pixels);
    EXPECT_EQ(meet, first_meeting != 0 && higher >= first_meeting) << "inner higher by " << higher;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pairs, LeversMeet,
    ::testing::Values(Meeting{lever_2_at, lever_1_at, 23}, Meeting{lever_3_at, lever_4_at, 22},
                      Meeting{lever_2_at, lever_4_at, 0}, Meeting{lever_3_at, lever_1_at, 0},
                      Meeting{lever_2_at, lever_3_at, 0}, Meeting{lever_1_at, lever_4_at, 0}),
    [](const auto& param_info) {
      return lever_name(param_info.param.inner) + "And" + lever_name(param_info.param.outer);
    });

TEST(Fit, Lever3MeetsLever4AtTheLeftEndCap) {
  const auto meeting = placed(lever_3_at, 22);
  for (const auto& pixel : placed(lever_4_at)) {
    if (meeting.count(pixel) != 0) {
      EXPECT_EQ(pixel.first, 90) << "at row " << pixel.second;
    }
  }
}

}  // namespace
