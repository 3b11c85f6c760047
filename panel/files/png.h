// PNG encoding of the panel's pictures: 8-bit RGB, rows from the top.
#pragma once

#include <cstdint>
#include <vector>

#include "panel/files/dib.h"

// The picture as a PNG file's bytes; empty if it cannot be encoded.
std::vector<std::uint8_t> encode_png(int width, int height, const dib::Colour* pixels);
