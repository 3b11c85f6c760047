// The command line's value parsers on any text: the first byte picks the
// parser, the rest is the value. Each answers, and what it accepts is in
// its range.
#include <cstddef>
#include <cstdint>
#include <string>

#include "panel/language/options.h"
#include "panel/simulator/limits.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0:
      parse_integer(text);
      break;
    case 1:
      if (const auto value = parse_number(text); value && !(*value == *value)) __builtin_trap();
      break;
    case 2:
      if (const auto value = parse_size(text)) {
        if (value->width < 1 || value->width > limits::DISPLAY_SIZE_MAX || value->height < 1 ||
            value->height > limits::DISPLAY_SIZE_MAX) {
          __builtin_trap();
        }
      }
      break;
    case 3:
      if (const auto throttles = parse_throttles(text)) {
        for (const auto& [engine, value] : *throttles) {
          if (engine < 1 || engine > 4 || value < limits::THROTTLE_MIN ||
              value > limits::THROTTLE_MAX) {
            __builtin_trap();
          }
        }
      }
      break;
    default:
      parse_backdrop(text);
  }
  return 0;
}
