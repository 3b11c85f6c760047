/*
 * Paints pictures as grids of colour-table entries and encodes them as 8-bit bitmaps. Painters
 * start from a see-through blank and lay shapes over it, later ones covering earlier ones. Greys
 * are asked for by level and stored as ramp entries, which works because the colour table begins
 * with that same ramp. all_pictures pairs the results with their numbers and names, encode_dib
 * adds the shared colours to a picture, and encode_bmp_file puts a file header before that.
 */
#include "resources/quadrant_pictures.h"

#include <cmath>
#include <stdexcept>

#include "resources/quadrant_picture_table.h"

namespace pictures {

namespace {

// Entry 0 is also the ramp's black, so grey(0) would paint nothing visible. The darkest level
// painted here is 32, entry 4.
constexpr std::uint8_t SEE_THROUGH = 0;

constexpr std::array<std::uint8_t, 32> GREY_LEVELS = {
    0,   8,   16,  24,  32,  40,  48,  56,  65,  73,  81,  89,  97,  105, 113, 121,
    130, 138, 146, 154, 162, 170, 178, 186, 195, 203, 211, 219, 227, 235, 247, 255};

// The grey-ramp entry of a grey level; every level the pictures use is one.
std::uint8_t grey(int level) {
  // Only an exact match will do: 195 gives entry 24, while 196 throws.
  for (unsigned entry = 0; entry < GREY_LEVELS.size(); ++entry) {
    if (GREY_LEVELS[entry] == level) {
      return static_cast<std::uint8_t>(entry);
    }
  }
  throw std::logic_error("grey level " + std::to_string(level) + " is not on the ramp");
}

Picture blank(int width, int height) {
  return Picture{width, height,
                 std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), SEE_THROUGH)};
}

// A wholly see-through picture of the size the table gives it.
Picture blank(QuadrantPictureIndex index) {
  return blank(quadrant_pictures[index].width, quadrant_pictures[index].height);
}

// Both end columns are painted. Picture::set checks no bounds, so callers must keep the row and
// columns inside the picture.
void fill_row(Picture& picture, int row, int first_column, int last_column, std::uint8_t entry) {
  for (int column = first_column; column <= last_column; ++column) {
    picture.set(column, row, entry);
  }
}

// Piecewise-linear edge through (row, column) points, rounded to a column.
int edge_at(int row, const std::vector<std::pair<int, int>>& points) {
  // Takes the first segment whose end row reaches the asked row, so the points must come in
  // strictly rising row order; equal rows would divide by zero. Between (38, 3) and (80, 19), row
  // 59 gives t = 21 / 42 = 0.5 and column 3 + 0.5 * 16 = 11.
  for (std::size_t i = 1; i < points.size(); ++i) {
    const auto [row0, column0] = points[i - 1];
    const auto [row1, column1] = points[i];
    if (row <= row1) {
      const double t = static_cast<double>(row - row0) / (row1 - row0);
      return static_cast<int>(std::lround(column0 + t * (column1 - column0)));
    }
  }
  return points.back().second;
}

// The body's grey for each of its rows, 99 ... 235: a horizontal cylinder lit
// from above, one ramp step per band.
std::uint8_t body_entry(int row) {
  struct Band {
    int last_row;
    int level;
  };
  // The first band that reaches the row wins, so last_row must rise down the list. Row 120 passes
  // 119 and stops at 132, level 195.
  static const Band bands[] = {
      {99, 227},  {106, 219}, {113, 211}, {119, 203}, {132, 195}, {139, 203}, {146, 211},
      {153, 219}, {160, 227}, {174, 235}, {181, 227}, {187, 219}, {193, 211}, {198, 203},
      {203, 195}, {207, 186}, {211, 178}, {215, 170}, {218, 162}, {221, 154}, {224, 146},
      {226, 138}, {228, 130}, {230, 121}, {232, 113}, {233, 105}, {234, 97},  {235, 130},
  };
  for (const Band& band : bands) {
    if (row <= band.last_row) {
      return grey(band.level);
    }
  }
  throw std::logic_error("row below the body");
}

}  // namespace

std::uint8_t grey_level(unsigned entry) { return GREY_LEVELS.at(entry); }

// Entries are numbered by the order of the put calls, so the grey ramp must stay first for the
// entries grey returns to show the right colours.
std::array<Rgb, 256> colour_table() {
  std::array<Rgb, 256> table{};
  auto u8 = [](int value) { return static_cast<std::uint8_t>(value); };
  unsigned at = 0;
  auto put = [&](int red, int green, int blue) { table[at++] = Rgb{u8(red), u8(green), u8(blue)}; };
  auto ramp = [&](int count, int red, int green, int blue, int red0 = 0, int green0 = 0,
                  int blue0 = 0) {
    // k starts at 1, so the base colour is left out: 12 steps of 21 run from 21 to 252.
    for (int k = 1; k <= count; ++k) {
      put(red0 + red * k, green0 + green * k, blue0 + blue * k);
    }
  };
  for (std::uint8_t level : GREY_LEVELS) {
    put(level, level, level);
  }
  ramp(12, 21, 5, 5);
  ramp(12, 5, 21, 5);
  for (auto [r, g, b] : {std::array{0, 7, 23},
                         {0, 15, 40},
                         {0, 23, 58},
                         {0, 40, 84},
                         {0, 64, 104},
                         {0, 71, 122},
                         {0, 87, 143},
                         {0, 99, 156},
                         {0, 112, 179},
                         {0, 128, 199},
                         {0, 143, 215},
                         {0, 153, 230}}) {
    put(r, g, b);
  }
  ramp(9, 28, 14, 0);
  ramp(9, 28, 28, 0);
  ramp(9, 25, 21, 16);
  ramp(9, 28, 11, 7);
  ramp(9, 17, 22, 9);
  put(0, 58, 104);
  put(0, 87, 112);
  put(43, 112, 128);
  put(255, 0, 0);
  put(64, 255, 64);
  put(0, 0, 192);
  put(0, 105, 105);
  put(255, 128, 0);
  put(255, 255, 0);
  for (int level : {81, 121, 146, 170, 195, 227}) {
    put(level, level, level);
  }
  for (int i = 0; i < 32; ++i) {
    put(0, 0, 0);
  }
  ramp(8, 8, 8, 0, 184, 184, 255);
  for (int i = 0; i < 8; ++i) {
    put(255, 255, 255);
  }
  for (int k = 0; k < 7; ++k) {
    put(16 + 16 * k, 72 + 8 * k, 16 + 16 * k);
  }
  put(120, 124, 120);
  for (int i = 0; i < 8; ++i) {
    put(128, 128, 128);
  }
  // 192-255: muted colours the pictures leave unused, in five families of
  // darkened tints: blues, brick reds, browns, olive yellows, greens.
  const std::array<Rgb, 5> families = {Rgb{96, 120, 160}, Rgb{160, 88, 72}, Rgb{136, 104, 72},
                                       Rgb{160, 152, 88}, Rgb{88, 136, 96}};
  // The entries above fill 0 to 191 and this loop takes what is left. i % 5 picks the family and i
  // / 5 the tint: shade is 0.55 for i = 0 to 4 and reaches 1.0 at i = 60.
  for (int i = 0; at < table.size(); ++i) {
    const Rgb base = families[static_cast<std::size_t>(i % 5)];
    const double shade = 0.55 + 0.45 * (i / 5) / 12.0;
    put(static_cast<int>(base.red * shade), static_cast<int>(base.green * shade),
        static_cast<int>(base.blue * shade));
  }
  return table;
}

// The slots are painted after the body because they cut through it, and they run on below its last
// row, 235, as far as row 249.
Picture quadrant_background() {
  Picture picture = blank(PICTURE_QUADRANT_BACKGROUND);
  for (int row = 99; row <= 235; ++row) {
    const bool stepped = row <= 106 || (row >= 147 && row <= 188);
    fill_row(picture, row, stepped ? 9 : 8, stepped ? 157 : 158, body_entry(row));
  }
  struct Slot {
    int first_column, last_column, first_row, last_row;
  };
  for (const Slot& slot : {Slot{36, 43, 113, 243}, Slot{67, 75, 112, 249}, Slot{94, 104, 112, 246},
                           Slot{127, 136, 113, 248}}) {
    for (int row = slot.first_row; row <= slot.last_row; ++row) {
      fill_row(picture, row, slot.first_column, slot.last_column, grey(32));
    }
  }
  return picture;
}

Picture outer_lever_left() {
  Picture picture = blank(PICTURE_LEVER_1);
  // Handle bar: white end caps, a cylinder shaded across rows 1-16 between them.
  static const int handle_levels[16] = {56,  105, 146, 178, 203, 219, 227, 235,
                                        235, 227, 211, 195, 178, 162, 146, 121};
  // Rows 0 and 17 get only the two end-cap pixels, so the caps stand one row above and below the
  // cylinder.
  for (int row = 0; row <= 17; ++row) {
    picture.set(0, row, grey(255));
    picture.set(80, row, grey(255));
    if (row >= 1 && row <= 16) {
      fill_row(picture, row, 1, 79, grey(handle_levels[row - 1]));
    }
  }
  // Shaft: straight from the handle's left end, slanting right, then straight
  // down into the slot; lit from the left, so its left fringe is the lighter.
  const std::vector<std::pair<int, int>> left_edge = {{38, 3}, {80, 19}, {120, 33}, {129, 37}};
  const std::vector<std::pair<int, int>> right_edge = {{38, 12}, {80, 28}, {120, 43}, {129, 43}};
  // The slanting edges reach columns 37 and 43 at row 129, the same fixed columns used from there
  // down, so the shaft has no jump where it turns straight.
  for (int row = 18; row <= 166; ++row) {
    int first = 37, last = 43;
    if (row <= 37) {
      first = 1;
      last = 12;
    } else if (row < 129) {
      first = edge_at(row, left_edge);
      last = edge_at(row, right_edge);
    }
    // The fill covers the fringe columns too, so the fringes must be set after it.
    fill_row(picture, row, first, last, grey(162));
    picture.set(first, row, grey(211));
    picture.set(last, row, grey(170));
  }
  return picture;
}

// Mirrors the finished left lever, so changes there carry over: column 0 takes column 80, and the
// lighter fringe lands on the right. The size is also the left lever's, so the table's rows for
// levers 1 and 4 must agree on it.
Picture outer_lever_right() {
  const Picture left = outer_lever_left();
  Picture picture = blank(left.width, left.height);
  for (int row = 0; row < left.height; ++row) {
    for (int column = 0; column < left.width; ++column) {
      picture.set(column, row, left.at(left.width - 1 - column, row));
    }
  }
  return picture;
}

// Serves levers 2 and 3, whose table rows must therefore share one size. The coordinates are
// literal and do not follow the table; rows 0 to 18 stay see-through above the handle.
Picture inner_lever() {
  Picture picture = blank(PICTURE_LEVER_2);
  static const int handle_levels[9] = {97, 227, 255, 247, 235, 219, 211, 203, 255};
  for (int row = 19; row <= 27; ++row) {
    fill_row(picture, row, 0, 19, grey(handle_levels[row - 19]));
  }
  static const int rod_levels[6] = {255, 247, 235, 219, 195, 97};
  for (int row = 28; row <= 139; ++row) {
    for (int column = 7; column <= 12; ++column) {
      picture.set(column, row, grey(rod_levels[column - 7]));
    }
  }
  return picture;
}

Picture bottom_icon() { return blank(PICTURE_BOTTOM_ICON); }

std::vector<NamedPicture> all_pictures() {
  const auto named = [](QuadrantPictureIndex index, Picture picture) {
    return NamedPicture{quadrant_pictures[index].number, quadrant_pictures[index].file_name,
                        std::move(picture)};
  };
  return {
      named(PICTURE_QUADRANT_BACKGROUND, quadrant_background()),
      named(PICTURE_LEVER_1, outer_lever_left()),
      named(PICTURE_LEVER_2, inner_lever()),
      named(PICTURE_LEVER_3, inner_lever()),
      named(PICTURE_LEVER_4, outer_lever_right()),
      named(PICTURE_BOTTOM_ICON, bottom_icon()),
  };
}

std::string resource_script(const std::vector<NamedPicture>& pictures) {
  std::string script = "// Written by paint_pictures from resources/quadrant_picture_table.h.\n";
  for (const NamedPicture& named : pictures) {
    script += std::to_string(named.resource_number) + " BITMAP \"" + named.file_name + "\"\n";
  }
  return script;
}

namespace {

// Bitmap files store numbers low byte first, so the bytes are split by hand: 0x0436 goes out as
// 0x36, then 0x04.
void put_u16(std::vector<std::uint8_t>& out, unsigned value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void put_u32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  put_u16(out, value & 0xFFFF);
  put_u16(out, value >> 16);
}

}  // namespace

std::vector<std::uint8_t> encode_dib(const Picture& picture) {
  // Rounds the width up to a multiple of 4: 81 becomes 84, and 20 stays 20.
  const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) + 3) & ~3u;
  std::vector<std::uint8_t> out;
  // The order of these fields is fixed: header size, width, height, planes, bits per pixel,
  // compression (0 for none), image bytes with padding, two resolutions and two colour counts. A
  // positive height marks the rows as bottom-up, and 0 colours used means all 256.
  put_u32(out, 40);
  put_u32(out, static_cast<std::uint32_t>(picture.width));
  put_u32(out, static_cast<std::uint32_t>(picture.height));
  put_u16(out, 1);
  put_u16(out, 8);
  put_u32(out, 0);
  put_u32(out, stride * static_cast<std::uint32_t>(picture.height));
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  put_u32(out, 0);
  // Stored as blue, green, red and a zero byte, the reverse of Rgb.
  for (const Rgb& colour : colour_table()) {
    out.push_back(colour.blue);
    out.push_back(colour.green);
    out.push_back(colour.red);
    out.push_back(0);
  }
  for (int row = picture.height - 1; row >= 0; --row) {
    for (int column = 0; column < picture.width; ++column) {
      out.push_back(picture.at(column, row));
    }
    for (std::uint32_t pad = static_cast<std::uint32_t>(picture.width); pad < stride; ++pad) {
      out.push_back(0);
    }
  }
  return out;
}

std::vector<std::uint8_t> encode_bmp_file(const Picture& picture) {
  const std::vector<std::uint8_t> dib = encode_dib(picture);
  std::vector<std::uint8_t> out = {'B', 'M'};
  // The whole file's size: for a 20 by 140 lever, 14 + 40 + 1024 + 2800 = 3878 bytes.
  put_u32(out, static_cast<std::uint32_t>(14 + dib.size()));
  put_u32(out, 0);
  // Offset of the first pixel byte, past both headers and 256 colours of 4 bytes: 1078.
  put_u32(out, 14 + 40 + 1024);
  out.insert(out.end(), dib.begin(), dib.end());
  return out;
}

}  // namespace pictures
