// Pieces of parameterised test names: a test name may hold letters, digits
// and underscores only, so numbers are spelled out.
#pragma once

#include <cstdint>
#include <string>

// -4096 as "Minus4096", 4096 as "4096".
inline std::string signed_name(std::int64_t value) {
  if (value < 0) {
    return std::string("Minus") + std::to_string(-static_cast<std::uint64_t>(value));
  }
  return std::to_string(value);
}

// 0x40000003 as "Hex40000003".
inline std::string hex_name(std::uint64_t value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), "0123456789ABCDEF"[value % 16]);
    value /= 16;
  } while (value != 0);
  return std::string("Hex") + digits;
}
