// Decodes a device-independent bitmap as the host finds it among a module's
// resources (info header, colour table, pixels; no file header) into rows
// of colours from the top. Knows uncompressed 1, 4, 8, 24 and 32 bits per
// pixel, which covers what gauge modules carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace dib {

struct Colour {
  std::uint8_t red;
  std::uint8_t green;
  std::uint8_t blue;

  bool operator==(const Colour&) const = default;
  bool is_black() const { return red == 0 && green == 0 && blue == 0; }
  // 0xRRGGBB: the colour as one number, for hashing.
  std::uint32_t packed() const {
    return (std::uint32_t{red} << 16) | (std::uint32_t{green} << 8) | blue;
  }
};

// A rectangle of pixels, right and bottom excluded; empty when it has no
// width or no height.
struct Area {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  bool operator==(const Area&) const = default;
  bool empty() const { return right <= left || bottom <= top; }
  // The smallest area holding both.
  void add(const Area& other) {
    if (other.empty()) {
      return;
    }
    if (empty()) {
      *this = other;
      return;
    }
    left = left < other.left ? left : other.left;
    top = top < other.top ? top : other.top;
    right = right > other.right ? right : other.right;
    bottom = bottom > other.bottom ? bottom : other.bottom;
  }
  // The part inside `other`.
  Area overlap(const Area& other) const {
    Area inside{left > other.left ? left : other.left, top > other.top ? top : other.top,
                right < other.right ? right : other.right,
                bottom < other.bottom ? bottom : other.bottom};
    return inside.empty() ? Area{} : inside;
  }
  // The part inside `width` x `height` from the origin.
  Area within(int width, int height) const { return overlap(Area{0, 0, width, height}); }
};

struct Header {
  std::uint32_t header_size;
  std::int32_t width;
  std::int32_t height;
  std::uint16_t planes;
  std::uint16_t bits_per_pixel;
  std::uint32_t compression;
  std::uint32_t image_size;
  std::int32_t x_resolution;
  std::int32_t y_resolution;
  std::uint32_t colours_used;
  std::uint32_t colours_important;
};

struct Bitmap {
  Header header{};
  std::vector<Colour> colour_table;
  int width = 0;
  int height = 0;
  // Colour-table entries (palette bitmaps only), rows from the top.
  std::vector<std::uint8_t> entries;
  // Colours, rows from the top.
  std::vector<Colour> pixels;

  Colour at(int column, int row) const {
    return pixels[static_cast<std::size_t>(row * width + column)];
  }
  std::uint8_t entry_at(int column, int row) const {
    return entries[static_cast<std::size_t>(row * width + column)];
  }
};

// Decodes `bytes`; on failure returns nothing and sets `error` to one line.
std::optional<Bitmap> decode(const std::uint8_t* bytes, std::size_t size, std::string& error);

}  // namespace dib
