// A play's results as records: what the worker sends as a script runs and
// the supervisor gathers, prints from and judges by, and what a suite's
// JUnit file and report page are made from. Never the log's wording.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "panel/protocol/messages.h"
#include "panel/simulator/simulator_names.h"

namespace protocol {

// One step's result: each expectation, met or not, and any other step that
// failed (a --strict drag with no press, an update while not installed).
struct StepResult {
  static constexpr Message type = Message::step_result;
  std::int32_t line = 0;      // the script's line
  std::uint64_t refresh = 0;  // refreshes run before the step
  std::string kind;           // the step's words: "expect var", "expect image", "drag"
  bool met = false;
  std::string message;  // what failed, without "SCRIPT:LINE: "; empty when met
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.line, self.refresh, self.kind, self.met, self.message);
  };
  bool operator==(const StepResult&) const = default;
};

// A `snap` step's picture, an `expect image` step's picture and its
// difference from the reference, a reference --update-references wrote,
// play's animation, render's picture.
enum class PictureKind : std::uint8_t { snap, compared, difference, reference, animation, render };

// A picture the run wrote, kept only if the run's outputs are.
struct PictureWritten {
  static constexpr Message type = Message::picture_written;
  std::int32_t line = 0;      // the step that wrote it; 0 for the animation and render's picture
  std::uint64_t refresh = 0;  // refreshes run before it was taken (the animation: all of them)
  PictureKind kind = PictureKind::snap;
  std::string name;  // the snap's NAME; empty for the animation and render's picture
  std::string path;
  std::int32_t width = 0;
  std::int32_t height = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.line, self.refresh, self.kind, self.name, self.path, self.width,
                    self.height);
  };
  bool operator==(const PictureWritten&) const = default;
};

enum class ReferenceChange : std::uint8_t { none, made, replaced };

// An `expect image NAME FILE.png` step's comparison.
struct ImageCompared {
  static constexpr Message type = Message::image_compared;
  std::int32_t line = 0;
  std::uint64_t refresh = 0;
  std::string name;
  std::string snap;              // the picture taken: DIR/NAME.png
  std::string reference;         // FILE.png, beside the script
  std::string difference;        // DIR/NAME.diff.png when written (pixels differ); else empty
  bool reference_found = false;  // a PNG stood at `reference`
  std::int32_t reference_width = 0;
  std::int32_t reference_height = 0;
  std::uint64_t differing = 0;  // pixels that differ, when the sizes agree
  std::int32_t first_x = -1;    // the first differing pixel, row by row; -1: none
  std::int32_t first_y = -1;
  std::uint64_t tolerance = 0;                      // differing pixels accepted; 0 when exact
  ReferenceChange written = ReferenceChange::none;  // by --update-references
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.line, self.refresh, self.name, self.snap, self.reference, self.difference,
                    self.reference_found, self.reference_width, self.reference_height,
                    self.differing, self.first_x, self.first_y, self.tolerance, self.written);
  };
  bool operator==(const ImageCompared&) const = default;
};

// Whether a comparison that wrote no reference met its step, against the
// picture the step took: a reference of that picture's size, with no more
// pixels differing than the step accepts.
inline bool meets_reference(const ImageCompared& image, const PictureWritten& compared) {
  return image.reference_found && image.reference_width == compared.width &&
         image.reference_height == compared.height && image.differing <= image.tolerance;
}

// A key event the gauge sent.
struct EventSent {
  static constexpr Message type = Message::event_sent;
  std::int32_t line = 0;      // the step that was running
  std::uint64_t refresh = 0;  // refreshes run before it was sent
  std::uint32_t event_id = 0;
  std::int32_t value = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.line, self.refresh, self.event_id, self.value);
  };
  bool operator==(const EventSent&) const = default;
};

// The engines' throttle lever positions and the levers' displacements as
// drawn (design pixels, negative is up; NaN where the gauge has no such
// lever), after a refresh.
struct TimelinePoint {
  std::uint64_t refresh = 0;  // from 1
  std::array<double, simulator::ENGINE_COUNT> throttles{};
  std::array<double, simulator::ENGINE_COUNT> levers{};
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.refresh, self.throttles, self.levers);
  };
  bool operator==(const TimelinePoint&) const = default;
};

// Every refresh up to limits::TIMELINE_POINTS_MAX, then evenly thinned:
// `every` is 1 while every refresh is kept, else the stride between the
// refreshes kept.
struct Timeline {
  static constexpr Message type = Message::timeline;
  std::uint64_t refreshes = 0;  // refreshes the play ran
  std::uint32_t every = 1;
  std::vector<TimelinePoint> points;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.refreshes, self.every, self.points);
  };
  bool operator==(const Timeline&) const = default;
};

struct PlayTotals {
  static constexpr Message type = Message::totals;
  std::uint64_t refreshes = 0;
  std::uint32_t frames = 0;  // frames written to the animation
  double seconds = 0;        // the play's own time in the worker
  std::uint32_t expectations_met = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.refreshes, self.frames, self.seconds, self.expectations_met);
  };
  bool operator==(const PlayTotals&) const = default;
};

// A play's records as the supervisor gathers them, in the order they came.
struct PlayResults {
  std::vector<StepResult> steps;
  std::vector<PictureWritten> pictures;
  std::vector<ImageCompared> images;
  std::vector<EventSent> events;
  std::vector<std::string> notes;
  Timeline timeline;
  std::optional<PlayTotals> totals;  // none when the worker ended before its end
};

}  // namespace protocol
