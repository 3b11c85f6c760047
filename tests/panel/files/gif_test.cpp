// The animation writer against stb's GIF reader: each frame, composed over
// the ones before as a viewer shows it, is the frame that went in.
#include "panel/files/gif.h"

#include <gtest/gtest.h>

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_GIF
#include <stb_image.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Pixels = std::vector<dib::Colour>;
constexpr int width = 40, height = 30;

Pixels filled(dib::Colour colour) { return Pixels(width * height, colour); }

// Pixels changed in a block, each a colour of its own when `colours` says so.
Pixels with_block(Pixels pixels, int left, int top, int size, int colours) {
  for (int y = top; y < top + size; ++y) {
    for (int x = left; x < left + size; ++x) {
      const int n = ((y - top) * size + (x - left)) % colours;
      pixels[static_cast<std::size_t>(y) * width + x] =
          dib::Colour{static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(200 - n / 2), 7};
    }
  }
  return pixels;
}

std::vector<Pixels> decoded_frames(const std::vector<std::uint8_t>& gif, int wide = width,
                                   int high = height) {
  int* delays = nullptr;
  int w = 0, h = 0, frames = 0, channels = 0;
  stbi_uc* rgba = stbi_load_gif_from_memory(gif.data(), static_cast<int>(gif.size()), &delays, &w,
                                            &h, &frames, &channels, 4);
  std::vector<Pixels> out;
  if (rgba == nullptr || w != wide || h != high) return out;
  for (int f = 0; f < frames; ++f) {
    Pixels pixels;
    for (int i = 0; i < wide * high; ++i) {
      const stbi_uc* p = rgba + (static_cast<std::size_t>(f) * wide * high + i) * 4;
      pixels.push_back(dib::Colour{p[0], p[1], p[2]});
    }
    out.push_back(pixels);
  }
  stbi_image_free(rgba);
  stbi_image_free(delays);
  return out;
}

// The smallest area holding every pixel where two frames differ.
dib::Area differing_area(const Pixels& before, const Pixels& after) {
  dib::Area area;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * width + x;
      if (before[at] != after[at]) area.add(dib::Area{x, y, x + 1, y + 1});
    }
  }
  return area;
}

// How each frame after the first is told what changed: not at all (the
// whole frame compared), by the exact area, or by an area larger than the
// change, as the compositor's can be.
enum class Told { nothing, exact_area, larger_area };

class GifAnimation : public ::testing::TestWithParam<Told> {};

TEST_P(GifAnimation, EveryFrameDecodesToWhatWentIn) {
  const Pixels grey = filled(dib::Colour{88, 92, 96});
  const Pixels moved = with_block(grey, 5, 5, 10, 3);
  const Pixels undone = with_block(grey, 0, 0, 3, 2);
  const std::vector<Pixels> frames = {
      grey,
      moved,
      moved,                                // nothing changed
      with_block(moved, 20, 10, 16, 256),   // 256 new colours: no room for transparency
      undone,                               // the blocks undone: grey coded, not transparent
      with_block(undone, 20, 10, 16, 255),  // 255 new colours and the transparent entry
      with_block(grey, width - 1, height - 1, 1, 1),  // one corner pixel
  };

  std::vector<std::uint8_t> gif;
  GifEncoder encoder(width, height, 6, [&](const std::uint8_t* bytes, std::size_t size) {
    gif.insert(gif.end(), bytes, bytes + size);
  });
  std::vector<std::size_t> sizes;
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const std::size_t before = gif.size();
    if (GetParam() == Told::nothing || f == 0) {
      encoder.add_frame(frames[f].data());
    } else {
      dib::Area area = differing_area(frames[f - 1], frames[f]);
      if (GetParam() == Told::larger_area && !area.empty()) {
        area = dib::Area{area.left - 3, area.top - 2, area.right + 4, area.bottom + 1};
      }
      encoder.add_frame(frames[f].data(), area);
    }
    sizes.push_back(gif.size() - before);
  }
  encoder.finish();
  const std::vector<Pixels> decoded = decoded_frames(gif);
  ASSERT_EQ(decoded.size(), frames.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t i = 0; i < frames[f].size(); ++i) {
      ASSERT_EQ(decoded[f][i], frames[f][i]) << "frame " << f << ", pixel " << i;
    }
  }
  // An unchanged frame is a single transparent pixel: a few dozen bytes.
  EXPECT_LT(sizes[2], 40u);
}

// Frames as a gliding session's: two small areas far apart change, so most
// of the image between is unchanged pixels in runs longer than the string
// table holds, and the changed ones are noise enough to fill the table and
// start it again within one image (240 colours: each still exact).
TEST(GifAnimation, LongRunsAndFullTablesDecodeToWhatWentIn) {
  constexpr int wide = 300, high = 200;
  const Pixels grey(wide * high, dib::Colour{88, 92, 96});
  std::vector<Pixels> frames = {grey};
  std::uint32_t noise = 12345;
  for (int f = 1; f < 6; ++f) {
    Pixels next = frames.back();
    for (const int left : {3 + f, wide - 50 - f}) {
      for (int y = 10 * f; y < 10 * f + 60; ++y) {
        for (int x = left; x < left + 45; ++x) {
          noise = noise * 1103515245u + 12345u;
          next[static_cast<std::size_t>(y) * wide + x] =
              dib::Colour{static_cast<std::uint8_t>((noise >> 24) % 60 * 4),
                          static_cast<std::uint8_t>((noise >> 16) % 4), 40};
        }
      }
    }
    frames.push_back(next);
  }
  std::vector<std::uint8_t> gif;
  GifEncoder encoder(wide, high, 6, [&](const std::uint8_t* bytes, std::size_t size) {
    gif.insert(gif.end(), bytes, bytes + size);
  });
  for (const Pixels& frame : frames) {
    encoder.add_frame(frame.data());
  }
  encoder.finish();
  const std::vector<Pixels> decoded = decoded_frames(gif, wide, high);
  ASSERT_EQ(decoded.size(), frames.size());
  for (std::size_t f = 0; f < frames.size(); ++f) {
    for (std::size_t i = 0; i < frames[f].size(); ++i) {
      ASSERT_EQ(decoded[f][i], frames[f][i]) << "frame " << f << ", pixel " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Told, GifAnimation,
                         ::testing::Values(Told::nothing, Told::exact_area, Told::larger_area),
                         [](const auto& param_info) {
                           return std::string(param_info.param == Told::nothing ? "Nothing"
                                              : param_info.param == Told::exact_area
                                                  ? "ExactArea"
                                                  : "LargerArea");
                         });

}  // namespace
