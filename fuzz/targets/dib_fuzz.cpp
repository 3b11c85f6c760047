// The bitmap decoder on any bytes: it must answer within the bytes it is
// given, and a decoded bitmap has a pixel, and an entry for palette
// formats, for each of its width x height.
#include <cstddef>
#include <cstdint>
#include <string>

#include "panel/files/dib.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  const auto bitmap = dib::decode(data, size, error);
  if (!bitmap) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  const std::size_t count =
      static_cast<std::size_t>(bitmap->width) * static_cast<std::size_t>(bitmap->height);
  if (bitmap->width <= 0 || bitmap->height <= 0 || bitmap->pixels.size() != count ||
      (bitmap->header.bits_per_pixel <= 8 && bitmap->entries.size() != count)) {
    __builtin_trap();
  }
  return 0;
}
