// The painted pictures against the gauge's numbers, written out here as
// literal tables (sizes, palette runs, row and column ranges, places on the
// gauge), and against the properties that follow from them (bands,
// mirroring, shafts in their slots, levers apart until one stands high
// enough).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

#include "tests/support/expected_colour_table.h"
#include "tests/support/painted_pictures.h"

namespace {

constexpr int BACKGROUND = 4096, LEVER_1 = 8192, LEVER_2 = 8196, LEVER_3 = 8200, LEVER_4 = 8204,
              ICON = 9472;

int grey_of(const dib::Bitmap& picture, int column, int row) {
  const dib::Colour colour = picture.at(column, row);
  EXPECT_TRUE(colour.red == colour.green && colour.green == colour.blue) << column << "," << row;
  return colour.red;
}

// Formats --------------------------------------------------------------------

struct PictureFormat {
  int number;
  int width;
  int height;
  std::size_t stride;
  std::uint32_t pixel_bytes;
  std::size_t resource_bytes;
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
  EXPECT_EQ(h.image_size, expected.pixel_bytes);
  EXPECT_EQ(h.x_resolution, 0);
  EXPECT_EQ(h.y_resolution, 0);
  EXPECT_EQ(h.colours_used, 0u);
  EXPECT_EQ(h.colours_important, 0u);
  ASSERT_EQ(bytes.size(), 40 + 1024 + expected.stride * static_cast<std::size_t>(expected.height));
  // Row padding is zero bytes.
  for (std::size_t row = 0; row < static_cast<std::size_t>(expected.height); ++row) {
    for (std::size_t pad = static_cast<std::size_t>(expected.width); pad < expected.stride; ++pad) {
      ASSERT_EQ(bytes[40 + 1024 + row * expected.stride + pad], 0) << "row " << row;
    }
  }
}

TEST_P(PictureFormats, CarryTheColourTable) {
  const dib::Bitmap& picture = painted(GetParam().number);
  ASSERT_EQ(picture.colour_table.size(), 256u);
  for (int entry = 0; entry < 192; ++entry) {
    const dib::Colour got = picture.colour_table[static_cast<std::size_t>(entry)];
    EXPECT_EQ((ExpectedColour{got.red, got.green, got.blue}), expected_colour(entry))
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

INSTANTIATE_TEST_SUITE_P(SixPictures, PictureFormats,
                         ::testing::Values(PictureFormat{BACKGROUND, 170, 286, 172, 49192, 50256},
                                           PictureFormat{LEVER_1, 81, 167, 84, 14028, 15092},
                                           PictureFormat{LEVER_2, 20, 140, 20, 2800, 3864},
                                           PictureFormat{LEVER_3, 20, 140, 20, 2800, 3864},
                                           PictureFormat{LEVER_4, 81, 167, 84, 14028, 15092},
                                           PictureFormat{ICON, 166, 50, 168, 8400, 9464}),
                         [](const auto& param_info) {
                           return "Bitmap" + std::to_string(param_info.param.number);
                         });

// The colour table -------------------------------------------------------------

// The expected table's runs follow on from each other, each starting where
// the one before ends, so a slip in writing one's first entry or count shows
// here.
TEST(ColourTable, RunsFollowOnFromEntry0To191) {
  int next = 0;
  for (const ColourRun& run : colour_runs()) {
    EXPECT_EQ(run.first, next) << "run at " << run.first;
    if (!run.listed.empty()) {
      EXPECT_EQ(run.listed.size(), static_cast<std::size_t>(run.count)) << "run at " << run.first;
    }
    next = run.first + run.count;
  }
  EXPECT_EQ(next, 192);
}

// The grey ramp's own rule: entry i up to 29 is 8 i + i div 8.
TEST(ColourTable, GreyRampFollowsItsRule) {
  const dib::Bitmap& picture = painted(BACKGROUND);
  for (int entry = 0; entry <= 29; ++entry) {
    const int level = 8 * entry + entry / 8;
    EXPECT_EQ(picture.colour_table[static_cast<std::size_t>(entry)],
              (dib::Colour{static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level),
                           static_cast<std::uint8_t>(level)}))
        << "entry " << entry;
  }
}

// Ramp ends worked out by hand from (a k, b k, c k), k counting from 1.
TEST(ColourTable, RampEndsAreTheHandWorkedColours) {
  const std::pair<int, ExpectedColour> worked[] = {
      {32, {21, 5, 5}},     {43, {252, 60, 60}},   {44, {5, 21, 5}},       {55, {60, 252, 60}},
      {68, {28, 14, 0}},    {76, {252, 126, 0}},   {85, {252, 252, 0}},    {94, {225, 189, 144}},
      {103, {252, 99, 63}}, {112, {153, 198, 81}}, {160, {192, 192, 255}}, {167, {248, 248, 255}},
  };
  const dib::Bitmap& picture = painted(BACKGROUND);
  for (const auto& [entry, colour] : worked) {
    const dib::Colour got = picture.colour_table[static_cast<std::size_t>(entry)];
    EXPECT_EQ((ExpectedColour{got.red, got.green, got.blue}), colour) << "entry " << entry;
  }
}

// See-through pixels ------------------------------------------------------------

// Counted from the pictures' geometry:
// - background, 170 x 286 = 48620: visible are the body, rows 99-235, 151
//   columns (8-158) wide but 149 on its 50 stepped rows: 87 x 151 + 50 x 149
//   = 20587, and the slots' parts below the body, from row 236 to each slot's
//   last row: 8 x 8 + 14 x 9 + 11 x 11 + 13 x 10 = 441. See-through 27592,
//   56.7 %.
// - inner lever, 20 x 140 = 2800: handle 9 rows x 20, rod 112 rows x 6, 852
//   visible. See-through 1948, 69.6 %.
// - outer lever, 81 x 167 = 13527: handle 2 caps x 18 rows + 16 rows x 79 =
//   1300; straight shaft 20 rows x 12 (rows 18-37) and 38 x 7 (129-166) = 506;
//   the slant, rows 38-128, at 7 to 11 columns a row 637 to 1001.
//   See-through 10720 to 11084, 79.2 % to 81.9 %.
// - bottom icon: all 8300.
struct SeeThrough {
  int number;
  int least;
  int most;
};

class SeeThroughPixels : public ::testing::TestWithParam<SeeThrough> {};

TEST_P(SeeThroughPixels, NumberWhatTheGeometryLeaves) {
  const auto& [number, least, most] = GetParam();
  const auto see_through =
      std::count(painted(number).entries.begin(), painted(number).entries.end(), std::uint8_t{0});
  EXPECT_GE(see_through, least);
  EXPECT_LE(see_through, most);
}

INSTANTIATE_TEST_SUITE_P(
    SixPictures, SeeThroughPixels,
    ::testing::Values(SeeThrough{BACKGROUND, 27592, 27592}, SeeThrough{LEVER_1, 10720, 11084},
                      SeeThrough{LEVER_2, 1948, 1948}, SeeThrough{LEVER_3, 1948, 1948},
                      SeeThrough{LEVER_4, 10720, 11084}, SeeThrough{ICON, 8300, 8300}),
    [](const auto& param_info) { return "Bitmap" + std::to_string(param_info.param.number); });

// Background -------------------------------------------------------------------

struct Slot {
  int first_column, last_column, first_row, last_row;
};
constexpr Slot slots[] = {
    {36, 43, 113, 243}, {67, 75, 112, 249}, {94, 104, 112, 246}, {127, 136, 113, 248}};

bool in_slot(int column, int row) {
  return std::any_of(std::begin(slots), std::end(slots), [&](const Slot& slot) {
    return column >= slot.first_column && column <= slot.last_column && row >= slot.first_row &&
           row <= slot.last_row;
  });
}

// The body's rows and the columns it fills on them; no other pixel is the
// body's.
struct BodyRows {
  int first_row, last_row, first_column, last_column;
};
constexpr BodyRows body[] = {
    {99, 106, 9, 157}, {107, 146, 8, 158}, {147, 188, 9, 157}, {189, 235, 8, 158}};

std::optional<std::pair<int, int>> body_columns(int row) {
  for (const BodyRows& rows : body) {
    if (row >= rows.first_row && row <= rows.last_row) {
      return std::pair(rows.first_column, rows.last_column);
    }
  }
  return std::nullopt;
}

TEST(Background, IsTheBodyAndTheSlotsOnSeeThrough) {
  const dib::Bitmap& background = painted(BACKGROUND);
  for (int row = 0; row < 286; ++row) {
    const auto columns = body_columns(row);
    for (int column = 0; column < 170; ++column) {
      const bool in_body = columns && column >= columns->first && column <= columns->second;
      ASSERT_EQ(background.entry_at(column, row) != 0, in_body || in_slot(column, row))
          << column << "," << row;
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
    EXPECT_LE(std::abs(band_entry[row - 99] - band_entry[row - 100]), 1) << "row " << row;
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

// Levers -----------------------------------------------------------------------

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

// How the pictures fit together ---------------------------------------------------

struct Placement {
  int number;
  int x;
  int y;
};
// Each lever's picture where its element stands at value 0.
constexpr Placement lever_1_at{LEVER_1, 0, 100}, lever_2_at{LEVER_2, 60, 120},
    lever_3_at{LEVER_3, 89, 120}, lever_4_at{LEVER_4, 90, 100};

std::set<std::pair<int, int>> placed(Placement at, int raised = 0) {
  return visible_pixels(painted(at.number), at.x, at.y - raised);
}

// The first and last visible column of a placed picture's row; (-1, -1) for none.
std::pair<int, int> row_extent(const std::set<std::pair<int, int>>& pixels, int row) {
  std::pair<int, int> extent{-1, -1};
  for (const auto& [column, pixel_row] : pixels) {
    if (pixel_row == row) {
      extent.first = extent.first < 0 ? column : std::min(extent.first, column);
      extent.second = std::max(extent.second, column);
    }
  }
  return extent;
}

struct Fit {
  const char* name;
  Placement at;
  int handle_first_column, handle_last_column, handle_first_row, handle_last_row;
  int end_first_column, end_last_column, lowest_row;
  Slot slot;
};

class LeverFits : public ::testing::TestWithParam<Fit> {};

TEST_P(LeverFits, HandleFillsItsRowsAndShaftEndsOverItsSlot) {
  const Fit& fit = GetParam();
  const auto pixels = placed(fit.at);
  int top = 1000, lowest = -1;
  for (const auto& pixel : pixels) {
    top = std::min(top, pixel.second);
    lowest = std::max(lowest, pixel.second);
  }
  EXPECT_EQ(top, fit.handle_first_row);
  for (int row = fit.handle_first_row; row <= fit.handle_last_row; ++row) {
    EXPECT_EQ(row_extent(pixels, row), std::pair(fit.handle_first_column, fit.handle_last_column))
        << "handle row " << row;
  }
  const auto below_handle = row_extent(pixels, fit.handle_last_row + 1);
  EXPECT_LT(below_handle.second - below_handle.first,
            fit.handle_last_column - fit.handle_first_column)
      << "the shaft is narrower than the handle";
  EXPECT_EQ(lowest, fit.lowest_row);
  // The lowest ten rows are straight, in the slot's columns, so the end stays
  // over its slot as the lever slides.
  for (int row = lowest - 9; row <= lowest; ++row) {
    EXPECT_EQ(row_extent(pixels, row), std::pair(fit.end_first_column, fit.end_last_column))
        << "row " << row;
  }
  EXPECT_GE(fit.end_first_column, fit.slot.first_column);
  EXPECT_LE(fit.end_last_column, fit.slot.last_column);
  // At value 0 the end hangs below the body (row 235) into the icon's strip;
  // risen by 100 it ends within its slot's rows.
  EXPECT_GT(lowest, 235);
  EXPECT_LE(lowest, 285);
  EXPECT_GE(lowest - 100, fit.slot.first_row);
  EXPECT_LE(lowest - 100, fit.slot.last_row);
}

INSTANTIATE_TEST_SUITE_P(
    FourLevers, LeverFits,
    ::testing::Values(Fit{"Lever1", lever_1_at, 0, 80, 100, 117, 37, 43, 266, slots[0]},
                      Fit{"Lever2", lever_2_at, 60, 79, 139, 147, 67, 72, 259, slots[1]},
                      Fit{"Lever3", lever_3_at, 89, 108, 139, 147, 96, 101, 259, slots[2]},
                      Fit{"Lever4", lever_4_at, 90, 170, 100, 117, 127, 133, 266, slots[3]}),
    [](const auto& test) { return std::string(test.param.name); });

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
  const char* name;
  Placement inner;
  Placement outer;
  int first_meeting;  // inner lever's height above the outer at which they first meet; 0 for never
};

class LeversMeet : public ::testing::TestWithParam<Meeting> {};

TEST_P(LeversMeet, OnlyOnceTheInnerLeverStandsHighEnough) {
  const auto& [name, inner, outer, first_meeting] = GetParam();
  const auto outer_pixels = placed(outer);
  // Levers range from 25 below to 100 above their design positions.
  for (int higher = -125; higher <= 125; ++higher) {
    const bool meet = share_a_pixel(placed(inner, higher), outer_pixels);
    EXPECT_EQ(meet, first_meeting != 0 && higher >= first_meeting) << "inner higher by " << higher;
  }
}

// An inner lever meets its outer neighbour when its handle's top row (139 at
// value 0) rises to the lowest visible row of the outer handle over the inner
// lever's columns: for lever_2 (columns 60-79) the bar of lever_1, whose last
// visible row is 116 (row 117 between the caps is see-through, and the right
// cap at column 80 lies beyond lever_2); for lever_3 (columns 89-108) the left
// cap of lever_4 at column 90, which reaches row 117. The shafts of the outer
// levers never reach the inner levers' columns. Levers of opposite sides, and
// the two inner or the two outer ones, share no column.
INSTANTIATE_TEST_SUITE_P(
    Pairs, LeversMeet,
    ::testing::Values(Meeting{"Lever2AndLever1", lever_2_at, lever_1_at, 139 - 116},
                      Meeting{"Lever3AndLever4", lever_3_at, lever_4_at, 139 - 117},
                      Meeting{"Lever2AndLever4", lever_2_at, lever_4_at, 0},
                      Meeting{"Lever3AndLever1", lever_3_at, lever_1_at, 0},
                      Meeting{"Lever2AndLever3", lever_2_at, lever_3_at, 0},
                      Meeting{"Lever1AndLever4", lever_1_at, lever_4_at, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Fit, Lever3MeetsLever4AtTheLeftEndCap) {
  const auto meeting = placed(lever_3_at, 139 - 117);
  for (const auto& pixel : placed(lever_4_at)) {
    if (meeting.count(pixel) != 0) {
      EXPECT_EQ(pixel.first, 90) << "at row " << pixel.second;
    }
  }
}

}  // namespace
