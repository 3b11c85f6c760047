// The panel's limits and the simulator's numbers, each named once: every
// check of a value against one, and every message and help text that
// states it, is built from these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace limits {

// A displayed width or height, in pixels: a frame of the largest size and
// its backdrop still fit in the 32-bit worker.
inline constexpr int DISPLAY_SIZE_MAX = 8192;

// The pixels of the largest picture: the most an `expect image ... within
// N` can accept differing.
inline constexpr std::int64_t PICTURE_PIXELS_MAX =
    std::int64_t{DISPLAY_SIZE_MAX} * DISPLAY_SIZE_MAX;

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
// What the view's Up and Down keys (and a slider's arrow keys) add or take.
inline constexpr double THROTTLE_KEY_STEP = 256;

// The simulator's refreshes a second: the view's default rate, and the
// pace of play's animation.
inline constexpr int SIMULATOR_RATE = 18;
// A frame of play's animation, in the GIF's hundredths of a second: the
// simulator's pace, rounded.
inline constexpr int ANIMATION_FRAME_CENTISECONDS = (100 + SIMULATOR_RATE / 2) / SIMULATOR_RATE;

// Refreshes after which every lever has settled where its throttle puts it
// (a lever stands at the mean of its last 18 updates): render's default
// --updates, and check's life.
inline constexpr int SETTLING_REFRESHES = 18;

// The view's refreshes a second, --rate and the + and - keys.
inline constexpr int VIEW_RATE_MIN = 1;
inline constexpr int VIEW_RATE_MAX = 200;

// A call into the module, --call-limit SECONDS.
inline constexpr double CALL_LIMIT_MIN = 0.1;
inline constexpr double CALL_LIMIT_MAX = 3600;
inline constexpr double CALL_LIMIT_DEFAULT = 10;

// A whole run, on the supervisor's own clock, --run-limit SECONDS; check
// and render have one by default, their call limit this many times over.
inline constexpr double RUN_LIMIT_MIN = 0.1;
inline constexpr double RUN_LIMIT_MAX = 86400;
inline constexpr double RUN_LIMIT_CALLS = 6;

// A message on the worker's channel: the largest a worker sends is a piece
// of an output or a report, far below it; a length past it is a garbled
// or hostile channel.
inline constexpr std::uint32_t CHANNEL_MESSAGE_MAX = 16u << 20;

// What a run's channel may bring that the supervisor keeps in memory: the
// report, the notes and the results, together; past it the run ends.
inline constexpr std::uint64_t RUN_TEXT_MAX = 64ull << 20;

// A line of the module's as the panel shows it (what it printed, what a
// view's worker sent): its first this many characters.
inline constexpr std::size_t MODULE_LINE_SHOWN = 200;

// A run's first outputs, this many, whose files stay open once written, so
// the supervisor checks them and moves them into place without opening them
// again; the rest (a play's frames, thousands of them) are closed as written.
inline constexpr std::size_t OUTPUTS_HELD_OPEN = 32;

// The refreshes a play's timeline keeps one by one; past them it keeps
// every second, then every fourth, and so on.
inline constexpr std::uint32_t TIMELINE_POINTS_MAX = 4096;

// Text a view's worker sends (a module's doing: the view's own requests
// bring none) shown a second; past it, counted and dropped.
inline constexpr int VIEW_NOTES_A_SECOND = 10;

// A suite's workers at once, test -j N.
inline constexpr int JOBS_MAX = 64;

// "LOW to HIGH", as messages and help texts state a range.
inline std::string range_text(long long low, long long high) {
  return std::to_string(low) + " to " + std::to_string(high);
}

inline std::string throttle_range_text() {
  return range_text(static_cast<long long>(THROTTLE_MIN), static_cast<long long>(THROTTLE_MAX));
}

}  // namespace limits
