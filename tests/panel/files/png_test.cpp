// The PNG writer against stb's reader: every picture decodes to exactly its
// pixels, indexed up to 256 colours and RGB beyond, in well-formed chunks.
#include "panel/files/png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace {

struct Picture {
  std::string name;
  int width;
  int height;
  std::function<dib::Colour(int x, int y)> colour;
  int colour_type;  // 3 indexed, 2 RGB
};

std::uint32_t read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
         std::uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

// A hash of (x, y), for pictures with no order a filter or deflate could use.
std::uint32_t noise(int x, int y) {
  std::uint32_t h =
      static_cast<std::uint32_t>(x) * 73856093u ^ static_cast<std::uint32_t>(y) * 19349663u;
  h ^= h >> 13;
  h *= 0x5bd1e995u;
  return h ^ (h >> 15);
}

dib::Colour of(std::uint32_t rgb) {
  return {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
          static_cast<std::uint8_t>(rgb)};
}

const std::vector<Picture>& pictures() {
  static const std::vector<Picture> all = {
      {"OnePixel", 1, 1,
       [](int, int) {
         return dib::Colour{88, 92, 96};
       },
       3},
      // Rows that repeat and rows that step down, as the gauge's art has them.
      {"RepeatedAndSteppedRows", 170, 286,
       [](int x, int y) {
         return y % 40 < 20 ? dib::Colour{88, 92, 96}
                            : dib::Colour{static_cast<std::uint8_t>(255 - y % 20), 0,
                                          static_cast<std::uint8_t>(x % 3)};
       },
       3},
      // Exactly 256 colours, scattered, each one a lookup could confuse with another.
      {"TwoHundredFiftySixColours", 64, 64,
       [](int x, int y) {
         return of(static_cast<std::uint32_t>((x + 64 * y) * 97 % 256) * 0x010101u ^ 0x800000u);
       },
       3},
      // One colour more than a palette holds, the extra one last.
      {"TwoHundredFiftySevenColours", 257, 3,
       [](int x, int y) {
         return y == 2 && x == 256 ? of(0xFFFFFE) : of(static_cast<std::uint32_t>(x % 256) << 8);
       },
       2},
      // Noise in RGB: far more deflated bytes than one data chunk holds.
      {"NoiseOverManyChunks", 400, 300, [](int x, int y) { return of(noise(x, y)); }, 2},
      // Noise over a palette: indices with no runs.
      {"IndexedNoise", 500, 400, [](int x, int y) { return of(noise(x, y) % 200 * 77777u); }, 3},
  };
  return all;
}

class PngRoundTrip : public ::testing::TestWithParam<Picture> {};

TEST_P(PngRoundTrip, DecodesToTheSamePixelsInSoundChunks) {
  const Picture& picture = GetParam();
  std::vector<dib::Colour> pixels;
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) pixels.push_back(picture.colour(x, y));
  }
  const std::vector<std::uint8_t> png = encode_png(picture.width, picture.height, pixels.data());
  ASSERT_GT(png.size(), 33u);

  // stb's reader skips the CRCs; other readers refuse a file whose CRC is wrong.
  std::size_t at = 8;
  std::vector<std::string> types;
  std::size_t palette_entries = 0;
  while (at + 12 <= png.size()) {
    const std::uint32_t length = read32(png, at);
    ASSERT_LE(at + 12 + length, png.size());
    const std::string type(png.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                           png.begin() + static_cast<std::ptrdiff_t>(at) + 8);
    const auto crc = crc32(0, png.data() + at + 4, length + 4);
    EXPECT_EQ(read32(png, at + 8 + length), crc) << type;
    if (type == "PLTE") palette_entries = length / 3;
    if (types.empty() || types.back() != type) types.push_back(type);
    at += 12 + length;
  }
  EXPECT_EQ(at, png.size());
  const std::vector<std::string> order =
      picture.colour_type == 3 ? std::vector<std::string>{"IHDR", "PLTE", "IDAT", "IEND"}
                               : std::vector<std::string>{"IHDR", "IDAT", "IEND"};
  EXPECT_EQ(types, order);
  EXPECT_EQ(png[25], picture.colour_type);
  if (picture.colour_type == 3) {
    std::vector<std::uint32_t> distinct;
    for (const auto& c : pixels) {
      const std::uint32_t rgb = std::uint32_t{c.red} << 16 | std::uint32_t{c.green} << 8 | c.blue;
      if (std::find(distinct.begin(), distinct.end(), rgb) == distinct.end())
        distinct.push_back(rgb);
    }
    EXPECT_EQ(palette_entries, distinct.size());
  }

  const auto decoded = decode_png(png);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, picture.width);
  EXPECT_EQ(decoded->height, picture.height);
  ASSERT_EQ(decoded->pixels.size(), pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    ASSERT_EQ(decoded->pixels[i], pixels[i]) << "pixel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Pictures, PngRoundTrip, ::testing::ValuesIn(pictures()),
                         [](const auto& test) { return test.param.name; });

}  // namespace
