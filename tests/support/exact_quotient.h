// The lever value by its definition, checked in exact 128-bit integer
// arithmetic: (height - y) * 16383 / height truncated toward zero, bounded
// to -4096 ... 16383. Tests compare the handlers' values against it.
#pragma once

#include <cstdint>

__extension__ typedef __int128 exact_int;

inline bool is_bounded_true_quotient(std::int64_t height, std::int64_t y, std::int64_t got) {
  const exact_int numerator = static_cast<exact_int>(height - y) * 16383;
  const exact_int h = height;
  if (numerator >= 16383 * h) {
    return got == 16383;
  }
  if (numerator <= -4096 * h) {
    return got == -4096;
  }
  if (numerator >= 0) {
    return got * h <= numerator && numerator < (got + 1) * h;
  }
  return got * h >= numerator && numerator > (got - 1) * h;
}
