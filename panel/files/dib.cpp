/*
 * Turns a bitmap held in memory, starting at its header with no file header before it, into
 * colours stored row by row from the top. decode reads the header, refuses unsupported formats and
 * sizes, and checks that the palette and pixels fit the given bytes before it unpacks any. Up to 8
 * bits per pixel, the palette indices are kept beside the colours. A refusal returns nothing and
 * puts the reason in error.
 */
#include "panel/files/dib.h"

namespace dib {

namespace {

std::uint32_t u32(const std::uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t u16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }

}  // namespace

std::optional<Bitmap> decode(const std::uint8_t* bytes, std::size_t size, std::string& error) {
  // The size is tested first, so that u32 has its four bytes to read.
  if (size < 40 || u32(bytes) < 40 || u32(bytes) > size) {
    error = "bitmap too short for its header";
    return std::nullopt;
  }
  Bitmap bitmap;
  Header& h = bitmap.header;
  h.header_size = u32(bytes);
  h.width = static_cast<std::int32_t>(u32(bytes + 4));
  h.height = static_cast<std::int32_t>(u32(bytes + 8));
  h.planes = u16(bytes + 12);
  h.bits_per_pixel = u16(bytes + 14);
  h.compression = u32(bytes + 16);
  h.image_size = u32(bytes + 20);
  h.x_resolution = static_cast<std::int32_t>(u32(bytes + 24));
  h.y_resolution = static_cast<std::int32_t>(u32(bytes + 28));
  h.colours_used = u32(bytes + 32);
  h.colours_important = u32(bytes + 36);
  const unsigned bpp = h.bits_per_pixel;
  if (h.compression != 0 || (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32)) {
    error = "unsupported bitmap format (" + std::to_string(bpp) + " bits, compression " +
            std::to_string(h.compression) + ")";
    return std::nullopt;
  }
  // A negative height marks rows stored from the top. At most 16384 x 16384 pixels, 268,435,456,
  // still fit the int arithmetic below.
  if (h.width <= 0 || h.width > 16384 || h.height == 0 || h.height > 16384 || h.height < -16384) {
    error = "bitmap size out of range";
    return std::nullopt;
  }
  bitmap.width = h.width;
  bitmap.height = h.height < 0 ? -h.height : h.height;
  const bool bottom_up = h.height > 0;
  std::size_t palette_count = 0;
  if (bpp <= 8) {
    // Zero means a full table, 16 colours at 4 bits.
    palette_count = h.colours_used != 0 ? h.colours_used : (1u << bpp);
    if (palette_count > (1u << bpp)) {
      error = "colour table larger than the pixel format allows";
      return std::nullopt;
    }
  }
  const std::size_t palette_at = h.header_size;
  const std::size_t pixels_at = palette_at + 4 * palette_count;
  // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, stored in 16 bytes.
  const std::size_t stride = ((static_cast<std::size_t>(bitmap.width) * bpp + 31) / 32) * 4;
  // The first test keeps the subtraction from wrapping below zero.
  if (pixels_at > size || stride * static_cast<std::size_t>(bitmap.height) > size - pixels_at) {
    error = "bitmap data shorter than its header says";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < palette_count; ++i) {
    const std::uint8_t* q = bytes + palette_at + 4 * i;
    bitmap.colour_table.push_back(Colour{q[2], q[1], q[0]});
  }
  const std::size_t count =
      static_cast<std::size_t>(bitmap.width) * static_cast<std::size_t>(bitmap.height);
  bitmap.pixels.resize(count);
  if (bpp <= 8) {
    bitmap.entries.resize(count);
  }
  for (int row = 0; row < bitmap.height; ++row) {
    const int stored = bottom_up ? bitmap.height - 1 - row : row;
    const std::uint8_t* line = bytes + pixels_at + stride * static_cast<std::size_t>(stored);
    for (int column = 0; column < bitmap.width; ++column) {
      const std::size_t at = static_cast<std::size_t>(row * bitmap.width + column);
      if (bpp <= 8) {
        const unsigned bit = static_cast<unsigned>(column) * bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits, byte 0x2F gives 2, then 15.
        const unsigned entry = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
        bitmap.entries[at] = static_cast<std::uint8_t>(entry);
        // An index past a short table shows black.
        bitmap.pixels[at] = entry < palette_count ? bitmap.colour_table[entry] : Colour{0, 0, 0};
      } else {
        const std::uint8_t* p = line + static_cast<std::size_t>(column) * (bpp / 8);
        bitmap.pixels[at] = Colour{p[2], p[1], p[0]};
      }
    }
  }
  return bitmap;
}

}  // namespace dib
