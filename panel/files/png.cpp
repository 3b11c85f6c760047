#include "panel/files/png.h"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace {

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(int width, int height, const dib::Colour* pixels) {
  static_assert(sizeof(dib::Colour) == 3);
  std::vector<std::uint8_t> png;
  if (stbi_write_png_to_func(append, &png, width, height, 3, pixels, width * 3) == 0) {
    png.clear();
  }
  return png;
}
