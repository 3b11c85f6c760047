// DRAFT for helpers: the records of a play as they will cross the channel
// and as the supervisor gathers them (panel/protocol/results.h once landed).
// Field names and meanings are fixed; the codec plumbing (message type ids,
// `fields` lists) is left out here.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace protocol {

// One step's result: each expectation, met or not, and any other step that
// failed (a --strict drag with no press, an update while not installed).
struct StepResult {
  std::int32_t line = 0;      // the script's line
  std::uint64_t refresh = 0;  // refreshes run before the step
  std::string kind;           // the step's words: "expect var", "expect image", "drag"
  bool met = false;
  std::string message;        // what failed, without "SCRIPT:LINE: "; empty when met
};

enum class PictureKind : std::uint8_t { snap, difference, reference, animation, render };

// A picture the run wrote (kept only if the run's outputs are kept).
struct PictureWritten {
  std::int32_t line = 0;  // the step that wrote it; 0 for the animation and render's picture
  PictureKind kind = PictureKind::snap;
  std::string name;       // the snap's NAME; empty for the animation and render's picture
  std::string path;       // as the user's side names it (e.g. out/x/at-rest.png)
  std::int32_t width = 0;
  std::int32_t height = 0;
};

enum class ReferenceChange : std::uint8_t { none, made, replaced };

// An `expect image NAME FILE.png [within N]` step's comparison.
struct ImageCompared {
  std::int32_t line = 0;
  std::uint64_t refresh = 0;
  std::string name;        // NAME
  std::string snap;        // the picture taken: DIR/NAME.png
  std::string reference;   // FILE.png, beside the script
  std::string difference;  // DIR/NAME.diff.png when written (pixels differ); else empty
  bool reference_found = false;  // a PNG stood at `reference`
  std::int32_t reference_width = 0;
  std::int32_t reference_height = 0;
  std::uint64_t differing = 0;   // pixels that differ (when the sizes agree)
  std::int32_t first_x = -1;     // the first differing pixel, row by row; -1: none
  std::int32_t first_y = -1;
  std::uint64_t tolerance = 0;   // `within N`; 0 when exact
  ReferenceChange written = ReferenceChange::none;  // by --update-references
};

// A key event the gauge sent.
struct EventSent {
  std::int32_t line = 0;      // the step that was running
  std::uint64_t refresh = 0;  // refreshes run before it was sent
  std::uint32_t event_id = 0; // 0x1011C ... 0x1011F are throttle-1-set ... throttle-4-set
  std::int32_t value = 0;
};

// The four engines' throttle lever positions (-4096 ... 16383) and the four
// levers' displacements as drawn (design pixels, negative is up; NaN when
// the gauge has no such lever), after a refresh.
struct TimelinePoint {
  std::uint64_t refresh = 0;  // from 1
  std::array<double, 4> throttles{};
  std::array<double, 4> levers{};
};

// Every refresh up to a cap, then evenly thinned: `every` is 1 while every
// refresh is kept, else the stride between kept refreshes.
struct Timeline {
  std::uint64_t refreshes = 0;  // refreshes the play ran
  std::uint32_t every = 1;
  std::vector<TimelinePoint> points;
};

struct PlayTotals {
  std::uint64_t refreshes = 0;
  std::uint32_t frames = 0;  // frames written to the animation
  double seconds = 0;        // the play's own time in the worker
  std::uint32_t expectations_met = 0;
};

// A play's records as the supervisor gathers them, in the order they came.
struct PlayResults {
  std::vector<StepResult> steps;
  std::vector<PictureWritten> pictures;
  std::vector<ImageCompared> images;
  std::vector<EventSent> events;
  std::vector<std::string> notes;  // the worker's notes (progress lines)
  Timeline timeline;
  std::optional<PlayTotals> totals;  // none when the worker ended before its end
};

}  // namespace protocol
