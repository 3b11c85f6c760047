// The gauge's six pictures, painted from their geometry at the sizes the
// picture table gives, and their encoding as 8-bit device-independent
// bitmaps. Used by the build's picture painter, whose .bmp files and
// resource script lines the module's resource script takes into the .gau.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace pictures {

struct Rgb {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;
};

// The colour table all six pictures share.
std::array<Rgb, 256> colour_table();

// Entry i of the grey ramp, entries 0 ... 31 of the colour table.
std::uint8_t grey_level(unsigned entry);

// A picture as colour-table entries, rows from the top.
struct Picture {
  int width;
  int height;
  std::vector<std::uint8_t> entries;

  std::uint8_t at(int column, int row) const { return entries[row * width + column]; }
  void set(int column, int row, std::uint8_t entry) { entries[row * width + column] = entry; }
};

struct NamedPicture {
  std::uint32_t resource_number;
  std::string file_name;
  Picture picture;
};

Picture quadrant_background();
Picture outer_lever_left();
Picture outer_lever_right();
Picture inner_lever();
Picture bottom_icon();

// All six, in the picture table's order, with their numbers and file names.
std::vector<NamedPicture> all_pictures();

// The resource script lines that file each picture under its number.
std::string resource_script(const std::vector<NamedPicture>& pictures);

// The picture as a DIB without file header: info header, colour table,
// bottom-up rows padded to 4 bytes.
std::vector<std::uint8_t> encode_dib(const Picture& picture);

// The same with the 14-byte file header in front: a .bmp file.
std::vector<std::uint8_t> encode_bmp_file(const Picture& picture);

}  // namespace pictures
