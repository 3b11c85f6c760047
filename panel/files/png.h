// PNG encoding of the panel's pictures: indexed when a picture has at most
// 256 colours, 8-bit RGB otherwise; rows from the top.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "panel/files/dib.h"

// The picture as a PNG file's bytes; empty if it cannot be encoded.
std::vector<std::uint8_t> encode_png(int width, int height, const dib::Colour* pixels);

struct DecodedPng {
  int width = 0;
  int height = 0;
  std::vector<dib::Colour> pixels;  // rows from the top
};

// The width and height a PNG file's header gives, when its bytes start as
// a PNG's do (the signature and a whole IHDR chunk, PNG_HEADER_SIZE bytes).
inline constexpr std::size_t PNG_HEADER_SIZE = 33;
std::optional<std::pair<int, int>> png_size(const std::vector<std::uint8_t>& bytes);

// A PNG file's bytes as 8-bit RGB; nothing if they are no PNG it can read.
std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes);
