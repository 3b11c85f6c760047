// The panel's limits, each named once: every check of a value against one,
// and every message and help text that states it, is built from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace limits {

// A displayed width or height, in pixels: a frame of the largest size and
// its backdrop still fit in the 32-bit worker.
inline constexpr int DISPLAY_SIZE_MAX = 8192;

// Refreshes in one step: render's --updates, a script's update N.
inline constexpr int REFRESH_COUNT_MAX = 1000000;

// A script's file: typed by hand or recorded by the view, a few lines a
// refresh; hours of a session recorded at the simulator's rate fit, and
// still parse in moments.
inline constexpr std::uint64_t SCRIPT_SIZE_MAX = 16ull << 20;

// A reference picture's file: a PNG of the largest frame fits even stored
// without compression (three bytes a pixel and a filter byte a row), with a
// MiB to spare for its chunks and blocks.
inline constexpr std::uint64_t REFERENCE_PICTURE_SIZE_MAX =
    std::uint64_t{DISPLAY_SIZE_MAX} * (3ull * DISPLAY_SIZE_MAX + 1) + (1ull << 20);

// A suite's output folder name for a script, made from its path: the end of
// a longer one, so that a deep script's folder is still one a file system
// can make (most take 255 bytes a name).
inline constexpr std::size_t OUTPUT_NAME_MAX = 120;

// An engine's throttle lever position, as the simulator reports it.
inline constexpr double THROTTLE_MIN = -4096;
inline constexpr double THROTTLE_MAX = 16383;

// "LOW to HIGH", as messages and help texts state a range.
inline std::string range_text(long long low, long long high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

inline std::string throttle_range_text() {
  return range_text(static_cast<long long>(THROTTLE_MIN), static_cast<long long>(THROTTLE_MAX));
}

}  // namespace limits
