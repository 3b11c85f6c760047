// The version record reader on any bytes: it must answer, reading nothing
// outside them.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "panel/files/version_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly `size` bytes, so a read past the end is caught.
  const auto copy = std::make_unique<std::uint8_t[]>(size);
  for (std::size_t i = 0; i < size; ++i) copy[i] = data[i];
  const auto info = parse_version_info(copy.get(), size);
  if (info) {
    for (const auto& table : info->tables) {
      for (const auto& [key, value] : table.strings) {
        if (key.size() > size || value.size() > size) __builtin_trap();
      }
    }
  }
  return 0;
}
