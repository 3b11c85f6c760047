/*
 * Fills a new frame with flat grey or a checkerboard, and turns a finished frame into PNG bytes in
 * memory before its file is opened.
 */
#include "panel/files/frame.h"

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/png.h"

Frame backdrop_frame(int width, int height, Backdrop backdrop) {
  Frame frame(width, height, dib::Colour{88, 92, 96});
  if (backdrop == Backdrop::checkerboard) {
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        // Squares are 8 pixels wide: (7, 0) sums to 0, light; (8, 0) to 1, dark; (8, 8) to 2,
        // light again.
        const bool light = ((x / 8) + (y / 8)) % 2 == 0;
        frame.at(x, y) = light ? dib::Colour{204, 204, 204} : dib::Colour{153, 153, 153};
      }
    }
  }
  return frame;
}

void write_png(const Frame& frame, const std::string& path) {
  const std::vector<std::uint8_t> png = encode_png(frame.width, frame.height, frame.pixels.data());
  if (png.empty()) {
    throw PanelError(path, "cannot encode the PNG");
  }
  write_file_atomically(path, std::vector<unsigned char>(png.begin(), png.end()));
}
