// A picture of the panel: 8-bit RGB pixels, rows from the top. The
// compositor draws into it; the commands write it out as PNG.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "panel/files/dib.h"

struct Frame {
  int width = 0;
  int height = 0;
  std::vector<dib::Colour> pixels;

  Frame() = default;
  Frame(int w, int h, dib::Colour fill)
      : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, fill) {}

  dib::Colour& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  const dib::Colour& at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
  bool operator==(const Frame&) const = default;
};

// Copies `area` of `from` into the same place of `into`, a frame of the
// same size; `area` lies inside both.
inline void copy_area(const Frame& from, Frame& into, const dib::Area& area) {
  for (int y = area.top; y < area.bottom; ++y) {
    const auto row = static_cast<std::ptrdiff_t>(y) * from.width;
    std::copy(from.pixels.begin() + row + area.left, from.pixels.begin() + row + area.right,
              into.pixels.begin() + row + area.left);
  }
}

enum class Backdrop { panel_grey, checkerboard };

// The size at which the gauge is displayed, in pixels.
struct DisplaySize {
  int width;
  int height;
  bool operator==(const DisplaySize&) const = default;
};

// A frame filled with the backdrop the gauge is drawn over.
Frame backdrop_frame(int width, int height, Backdrop backdrop);

// Writes the frame as PNG through a temporary file renamed into place, so
// a failed write leaves no partial file. Throws PanelError on failure.
void write_png(const Frame& frame, const std::string& path);
