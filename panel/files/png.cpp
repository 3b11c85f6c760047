#include "panel/files/png.h"

#include <cstdint>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>
#define STBI_ONLY_PNG
#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

namespace {

void append(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

std::vector<std::uint8_t> encode_png(int width, int height, const dib::Colour* pixels) {
  static_assert(sizeof(dib::Colour) == 3);
  // Every row filtered against the one above and a light deflate: the
  // pictures are palette art, flat areas and repeated rows, so this keeps the
  // files as small as stb's defaults (which try five filters a row and
  // search hard) at about 60 % of their time.
  stbi_write_png_compression_level = 2;
  stbi_write_force_png_filter = 2;
  std::vector<std::uint8_t> png;
  if (stbi_write_png_to_func(append, &png, width, height, 3, pixels, width * 3) == 0) {
    png.clear();
  }
  return png;
}

std::optional<DecodedPng> decode_png(const std::vector<std::uint8_t>& bytes) {
  if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
    return std::nullopt;
  }
  int width = 0, height = 0, channels = 0;
  if (stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                            &channels) == 0 ||
      width <= 0 || height <= 0 || width > 16384 || height > 16384) {
    return std::nullopt;
  }
  stbi_uc* rgb = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                       &height, &channels, 3);
  if (rgb == nullptr) {
    return std::nullopt;
  }
  DecodedPng png{width, height, {}};
  png.pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (std::size_t i = 0; i < png.pixels.size(); ++i) {
    png.pixels[i] = dib::Colour{rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]};
  }
  stbi_image_free(rgb);
  return png;
}
