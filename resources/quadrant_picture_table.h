// The gauge's six pictures, one row each: resource number, file, size and the
// place of its element's image on the design grid (the background's own
// pixels). Every use reads it from here: the bitmap constants and the element
// records, the painter's sizes and the resource script it writes, and the
// tests. Renumbering, renaming or resizing a picture is a change of its row.
#pragma once

#include <cstdint>

struct QuadrantPicture {
  std::uint32_t number;
  const char* file_name;
  std::int32_t width;
  std::int32_t height;
  std::int32_t x;
  std::int32_t y;
};

enum QuadrantPictureIndex : unsigned {
  PICTURE_QUADRANT_BACKGROUND,
  PICTURE_LEVER_1,
  PICTURE_LEVER_2,
  PICTURE_LEVER_3,
  PICTURE_LEVER_4,
  PICTURE_BOTTOM_ICON,
  QUADRANT_PICTURE_COUNT,
};

inline constexpr QuadrantPicture quadrant_pictures[QUADRANT_PICTURE_COUNT] = {
    {4096, "quadrant_background.bmp", 170, 286, 0, 0}, {8192, "lever_1.bmp", 81, 167, 0, 100},
    {8196, "lever_2.bmp", 20, 140, 60, 120},           {8200, "lever_3.bmp", 20, 140, 89, 120},
    {8204, "lever_4.bmp", 81, 167, 90, 100},           {9472, "bottom_icon.bmp", 166, 50, 0, 236},
};

inline constexpr std::uint32_t BMP_QUADRANT_BACKGROUND =
    quadrant_pictures[PICTURE_QUADRANT_BACKGROUND].number;
inline constexpr std::uint32_t BMP_LEVER_1 = quadrant_pictures[PICTURE_LEVER_1].number;
inline constexpr std::uint32_t BMP_LEVER_2 = quadrant_pictures[PICTURE_LEVER_2].number;
inline constexpr std::uint32_t BMP_LEVER_3 = quadrant_pictures[PICTURE_LEVER_3].number;
inline constexpr std::uint32_t BMP_LEVER_4 = quadrant_pictures[PICTURE_LEVER_4].number;
inline constexpr std::uint32_t BMP_BOTTOM_ICON = quadrant_pictures[PICTURE_BOTTOM_ICON].number;

// The design grid is the background picture's.
inline constexpr std::int32_t DESIGN_WIDTH = quadrant_pictures[PICTURE_QUADRANT_BACKGROUND].width;
inline constexpr std::int32_t DESIGN_HEIGHT = quadrant_pictures[PICTURE_QUADRANT_BACKGROUND].height;
