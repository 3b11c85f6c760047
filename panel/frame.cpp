/*
 * Fills a new frame with a grey or checkered backdrop, marks a ring on a frame, and encodes a
 * frame as a PNG file.
 */
#include "panel/frame.h"

#include <cstdio>

#include "panel/panel_error.h"
#include "panel/paths.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

Frame backdrop_frame(int width, int height, Backdrop backdrop) {
  Frame frame(width, height, dib::Colour{88, 92, 96});
  if (backdrop == Backdrop::checkerboard) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Squares are 8 pixels wide: (8, 0) sums to 1, odd, so dark; (8, 8) sums to 2, so light.
        const bool light = ((x / 8) + (y / 8)) % 2 == 0;
        frame.at(x, y) = light ? dib::Colour{204, 204, 204} : dib::Colour{153, 153, 153};
      }
    }
  }
  return frame;
}

namespace {

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<unsigned char>*>(context);
  const auto* bytes = static_cast<const unsigned char*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// The PNG is encoded in memory first, so a failed encode throws before the path is written to.
void write_png(const Frame& frame, const std::string& path) {
  std::vector<unsigned char> png;
  if (stbi_write_png_to_func(append, &png, frame.width, frame.height, 3, frame.pixels.data(),
                             frame.width * 3) == 0) {
    throw PanelError(path, "cannot encode the PNG");
  }
  write_file_atomically(path, png);
}

void draw_pointer(Frame& frame, int x, int y, bool pressed) {
  const dib::Colour ring = pressed ? dib::Colour{255, 200, 0} : dib::Colour{255, 255, 255};
  for (int dy = -6; dy <= 6; ++dy) {
    for (int dx = -6; dx <= 6; ++dx) {
      const int d2 = dx * dx + dy * dy;
      const int px = x + dx, py = y + dy;
      // Squared distances 16 to 36 make a ring of radius 4 to 6 and leave its middle untouched;
      // the bounds tests let the centre lie near or past an edge.
      if (d2 >= 16 && d2 <= 36 && px >= 0 && py >= 0 && px < frame.width && py < frame.height) {
        frame.at(px, py) = ring;
      }
    }
  }
}
