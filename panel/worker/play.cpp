// `panel play FILE.gau SCRIPT -o DIR`: runs a script against the gauge,
// writes each refresh as a frame and each snap as a picture, and checks the
// script's expectations, stopping at the first that fails. Three parts: the
// script's parsing (script.cpp), the player that runs each step, and the
// frame writer that keeps the refreshes as pictures.
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>

#include "panel/files/gif.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/png.h"
#include "panel/files/text.h"
#include "panel/files/whole_file.h"
#include "panel/host/panel_host.h"
#include "panel/language/arguments.h"
#include "panel/language/options.h"
#include "panel/language/script.h"
#include "panel/protocol/results.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/worker/channel.h"
#include "panel/worker/leftovers.h"
#include "panel/worker/work.h"

namespace {

constexpr double LEVER_TOLERANCE = 0.005;  // design pixels: half the scripts' last digit

std::string describe(const KeyEventRecord& event) {
  return simulator::sent_event(event.event_id, event.value);
}

// A picture as a PNG output of the run's.
void write_picture(const Frame& picture, const std::string& path) {
  const std::vector<std::uint8_t> png =
      encode_png(picture.width, picture.height, picture.pixels.data());
  if (png.empty()) {
    throw PanelError(path, "cannot encode the picture");
  }
  worker::write_output(path, std::vector<unsigned char>(png.begin(), png.end()));
}

// Keeps every refresh: as a frame of the session's animation,
// DIR/<name of DIR>.gif, written one frame at a time, and with --frames
// also as DIR/frames/frame-NNNNN.png. The pointer is marked on each.
class FrameWriter {
 public:
  FrameWriter(const std::string& folder, bool keep_frames)
      : frames_folder_(keep_frames ? play_paths::frames(folder) : ""),
        gif_path_(play_paths::animation(folder)) {
    if (keep_frames) {
      // The last run's frames go only if this one is kept.
      worker::output_folder(frames_folder_);
      worker::clear_outputs(frames_folder_, play_paths::frame_wildcard());
    }
  }

  void expect_refreshes(long long total) {
    total_ = total;
    progress_every_ = total > 200 ? total / 10 : 0;
  }

  // `changed`: where the picture may differ from the one written last.
  void write(const Frame& picture, dib::Area changed, const std::optional<PIXPOINT>& pointer,
             bool pressed) {
    const Frame* shown = &picture;
    if (pointer || marked_drawn_) {
      changed = mark_pointer(picture, changed, pointer, pressed);
      shown = &marked_;
    }
    add_to_animation(*shown, changed);
    ++written_;
    if (!frames_folder_.empty()) {
      write_picture(*shown, play_paths::frame(frames_folder_, written_));
    }
    if (progress_every_ > 0 && written_ % progress_every_ == 0) {
      worker::send(protocol::Progress{static_cast<std::uint64_t>(written_),
                                      static_cast<std::uint64_t>(total_)});
    }
  }

  // Ends the animation; nothing if no refresh ran.
  void finish() {
    if (gif_file_ == nullptr) {
      return;
    }
    gif_->finish();
    gif_file_->close();
    gif_file_.reset();
    worker::record(protocol::PictureWritten{0, static_cast<std::uint64_t>(written_),
                                            protocol::PictureKind::animation, "", gif_path_,
                                            gif_size_.width, gif_size_.height});
  }

  int written() const { return written_; }

 private:
  // The picture with the pointer's ring, in marked_, kept from the last
  // frame and brought up to date only where the picture changed and where
  // the ring was and is; gives where marked_ changed.
  dib::Area mark_pointer(const Frame& picture, dib::Area changed,
                         const std::optional<PIXPOINT>& pointer_given, bool pressed) {
    // A script's pointer may lie anywhere in the 32-bit range; far outside
    // the picture its ring shows nowhere, so it is kept where sums cannot
    // overflow.
    std::optional<PIXPOINT> pointer;
    if (pointer_given) {
      constexpr SINT32 reach = 1 << 20;
      pointer = PIXPOINT{std::clamp(pointer_given->x, -reach, reach),
                         std::clamp(pointer_given->y, -reach, reach)};
    }
    if (!marked_drawn_ || marked_.width != picture.width || marked_.height != picture.height) {
      marked_ = picture;
      changed = dib::Area{0, 0, picture.width, picture.height};
    } else {
      changed.add(ring_area(*marked_drawn_));
      if (pointer) {
        changed.add(ring_area(*pointer));
      }
      changed = changed.within(picture.width, picture.height);
      copy_area(picture, marked_, changed);
    }
    if (pointer) {
      draw_pointer(marked_, pointer->x, pointer->y, pressed);
    }
    marked_drawn_ = pointer;
    return changed;
  }

  void add_to_animation(const Frame& frame, dib::Area changed) {
    if (gif_ == nullptr) {
      gif_file_ = std::make_unique<worker::Output>(gif_path_);
      gif_ = std::make_unique<GifEncoder>(
          frame.width, frame.height, limits::ANIMATION_FRAME_CENTISECONDS,
          [this](const std::uint8_t* bytes, std::size_t size) { gif_file_->write(bytes, size); });
      gif_size_ = {frame.width, frame.height};
    }
    if (frame.width != gif_size_.width || frame.height != gif_size_.height) {
      // The animation keeps its first size: a resized frame goes in at its
      // top-left corner, over the backdrop's grey.
      fitted_ = backdrop_frame(gif_size_.width, gif_size_.height, Backdrop::panel_grey);
      for (int y = 0; y < std::min(frame.height, gif_size_.height); ++y) {
        for (int x = 0; x < std::min(frame.width, gif_size_.width); ++x) {
          fitted_.at(x, y) = frame.at(x, y);
        }
      }
      gif_->add_frame(fitted_.pixels.data());
      return;
    }
    gif_->add_frame(frame.pixels.data(), changed);
  }

  static constexpr int ring_radius = 6;
  static dib::Area ring_area(PIXPOINT at) {
    return dib::Area{at.x - ring_radius, at.y - ring_radius, at.x + ring_radius + 1,
                     at.y + ring_radius + 1};
  }

  // A small ring at the pointer, filled while the button is down.
  static void draw_pointer(Frame& frame, int x, int y, bool pressed) {
    const dib::Colour ring = pressed ? dib::Colour{255, 200, 0} : dib::Colour{255, 255, 255};
    for (int dy = -ring_radius; dy <= ring_radius; ++dy) {
      for (int dx = -ring_radius; dx <= ring_radius; ++dx) {
        const int d2 = dx * dx + dy * dy;
        const int px = x + dx, py = y + dy;
        if (d2 >= 16 && d2 <= 36 && px >= 0 && py >= 0 && px < frame.width && py < frame.height) {
          frame.at(px, py) = ring;
        }
      }
    }
  }

  std::string frames_folder_;
  std::string gif_path_;
  std::unique_ptr<GifEncoder> gif_;
  std::unique_ptr<worker::Output> gif_file_;
  DisplaySize gif_size_{0, 0};
  Frame marked_;                          // the last frame with its pointer
  std::optional<PIXPOINT> marked_drawn_;  // where marked_'s ring is
  Frame fitted_;
  int written_ = 0;
  long long total_ = 0;
  long long progress_every_ = 0;
};

// The throttles and the levers after each refresh, every refresh up to a
// cap and then evenly thinned: when full, every second point kept goes and
// the stride doubles.
class TimelineKeeper {
 public:
  void add(protocol::TimelinePoint point) {
    timeline_.refreshes = point.refresh;
    if ((point.refresh - 1) % timeline_.every != 0) {
      return;
    }
    if (timeline_.points.size() >= limits::TIMELINE_POINTS_MAX) {
      timeline_.every *= 2;
      const std::uint32_t every = timeline_.every;
      std::erase_if(timeline_.points, [every](const protocol::TimelinePoint& kept) {
        return (kept.refresh - 1) % every != 0;
      });
      if ((point.refresh - 1) % every != 0) {
        return;
      }
    }
    timeline_.points.push_back(point);
  }
  const protocol::Timeline& timeline() const { return timeline_; }

 private:
  protocol::Timeline timeline_;
};

// Runs a script's steps against the host, one action per verb, and sends
// the results as it goes: each step's that can fail, each picture, each key
// event the gauge sent, the timeline and the totals.
class Player final : public ScriptActions {
 public:
  struct Rules {
    bool keep_frames = false;
    ReferenceUpdates references = ReferenceUpdates::none;
    bool strict = false;
  };

  Player(PanelHost& host, std::string script, std::string folder, Rules rules)
      : host_(host),
        script_(std::move(script)),
        folder_(std::move(folder)),
        rules_(rules),
        frames_(folder_, rules.keep_frames) {
    host_.variables.on_event = [this](const KeyEventRecord& event) {
      worker::record(protocol::EventSent{line_, refreshes_, event.event_id, event.value});
      pending_.push_back(event);
      pending_lines_.push_back(line_);
    };
  }

  // Runs the steps; true when every one passed.
  bool run(const std::vector<ScriptStep>& steps) {
    long long refreshes = 0;
    for (const ScriptStep& step : steps) {
      refreshes += step.verb->run == &ScriptActions::update ? step.integer(0) : 0;
    }
    frames_.expect_refreshes(refreshes);
    for (const ScriptStep& step : steps) {
      char number_text[16];
      std::snprintf(number_text, sizeof number_text, "%4d  ", step.line);
      worker::report(number_text + quoted_text(trimmed(step.text)) + "\n");
      line_ = step.line;
      if (step.verb->needs_gauge && !host_.installed() && !started_) {
        host_.install();
        refuse_if_unservable();
      }
      started_ = started_ ||
                 (step.verb->run != &ScriptActions::size && step.verb->run != &ScriptActions::set);
      const std::uint64_t refresh = refreshes_;
      const std::string failure = (this->*step.verb->run)(step);
      refuse_if_unservable();
      if (step.verb->is_expectation || !failure.empty()) {
        worker::record(protocol::StepResult{step.line, refresh, std::string(step.verb->words),
                                            failure.empty(), failure});
      }
      if (!failure.empty()) {
        return false;
      }
      met_ += step.verb->is_expectation ? 1 : 0;
    }
    if (rules_.strict && !pending_.empty()) {
      worker::record(protocol::StepResult{
          pending_lines_.front(), refreshes_, "--strict", false,
          describe(pending_.front()) + " was sent and never expected (--strict)"});
      return false;
    }
    return true;
  }

  // Ends the animation and sends the timeline and the totals.
  void finish(double seconds) {
    frames_.finish();
    worker::record(timeline_.timeline());
    worker::record(protocol::PlayTotals{refreshes_, static_cast<std::uint32_t>(frames_.written()),
                                        seconds, static_cast<std::uint32_t>(met_)});
  }

  std::string size(const ScriptStep& step) override {
    host_.resize(DisplaySize{static_cast<int>(step.integer(0)), static_cast<int>(step.integer(1))});
    return "";
  }

  std::string set(const ScriptStep& step) override {
    host_.variables.set(static_cast<ID>(step.integer(0)), step.number(1));
    return "";
  }

  std::string update(const ScriptStep& step) override {
    if (!host_.installed()) {
      return "update while the gauge is not installed";
    }
    for (long long i = 0; i < step.integer(0); ++i) {
      host_.refresh();
      ++refreshes_;
      frames_.write(host_.elements.frame, host_.elements.take_changed(), pointer_,
                    host_.mouse.pressed());
      keep_point();
    }
    return "";
  }

  std::string press(const ScriptStep& step) override {
    pressed_ = true;
    pointer_ = PIXPOINT{static_cast<SINT32>(step.integer(0)), static_cast<SINT32>(step.integer(1))};
    report_delivery("press", host_.mouse.press(pointer_->x, pointer_->y));
    return "";
  }

  std::string drag(const ScriptStep& step) override {
    if (rules_.strict && !pressed_) {
      return "drag with no press before it (--strict)";
    }
    pointer_ = PIXPOINT{static_cast<SINT32>(step.integer(0)), static_cast<SINT32>(step.integer(1))};
    report_delivery("drag", host_.mouse.drag(pointer_->x, pointer_->y));
    return "";
  }

  std::string release(const ScriptStep&) override {
    if (rules_.strict && !pressed_) {
      return "release with no press before it (--strict)";
    }
    pressed_ = false;
    host_.mouse.release();
    return "";
  }

  std::string snap(const ScriptStep& step) override {
    write_snap(step, current_picture(), protocol::PictureKind::snap, snap_path(step.text_of(0)));
    return "";
  }

  std::string kill(const ScriptStep&) override {
    if (host_.installed()) {
      host_.kill();
    }
    return "";
  }

  std::string install(const ScriptStep&) override {
    if (host_.installed()) {
      host_.kill();
    }
    host_.install();
    refuse_if_unservable();
    return "";
  }

  std::string expect_event(const ScriptStep& step) override {
    // Named as expect var names its variable: "throttle-3-set (0x1011E) 8076".
    const auto named = [](ID id, long long value) {
      return simulator::describe_event(id) + " " + std::to_string(value);
    };
    const std::string wanted = named(static_cast<ID>(step.integer(0)), step.integer(1));
    if (pending_.empty()) {
      return "expected " + wanted + ", but no event was sent";
    }
    const KeyEventRecord got = pending_.front();
    pending_.pop_front();
    pending_lines_.pop_front();
    if (got.event_id != step.integer(0) || got.value != step.integer(1)) {
      return "expected " + wanted + ", got " + named(got.event_id, got.value);
    }
    return "";
  }

  std::string expect_no_event(const ScriptStep&) override {
    if (!pending_.empty()) {
      return "expected no event, got " + describe(pending_.front());
    }
    return "";
  }

  std::string expect_var(const ScriptStep& step) override {
    const double wanted = step.number(1);
    const double got = host_.variables.get(static_cast<ID>(step.integer(0)));
    if (!(std::fabs(got - wanted) <= 1e-6 * std::fmax(1.0, std::fabs(wanted)))) {
      return "expected " + simulator::describe_variable(static_cast<ID>(step.integer(0))) +
             " to be " + number(wanted) + ", it is " + number(got);
    }
    return "";
  }

  std::string expect_lever(const ScriptStep& step) override {
    const auto engine = static_cast<unsigned>(step.integer(0));
    const auto travel = host_.lever_travel(engine);
    if (!travel) {
      return "the gauge has no lever bound to " +
             simulator::describe_variable(simulator::throttle_lever(engine));
    }
    const double moved = *travel;
    if (!(std::fabs(moved - step.number(1)) <= LEVER_TOLERANCE)) {
      return "expected lever " + std::to_string(engine) + " moved by " + number(step.number(1)) +
             " design pixels, it is moved by " + number(moved);
    }
    return "";
  }

  std::string expect_image(const ScriptStep& step) override {
    const Frame& picture = current_picture();
    protocol::ImageCompared image;
    image.line = step.line;
    image.refresh = refreshes_;
    image.name = step.text_of(0);
    image.snap = snap_path(image.name);
    image.reference = play_paths::reference(script_, step.text_of(1));
    image.tolerance = static_cast<std::uint64_t>(step.integer(2));
    write_snap(step, picture, protocol::PictureKind::compared, image.snap);
    const std::string failure = compare(step, picture, image);
    worker::record(image);
    return failure;
  }

 private:
  static std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }

  // The picture and its reference, pixel for pixel: `image` filled in, the
  // difference written where they part; the step's failure, or nothing
  // when no more pixels differ than the step's tolerance accepts.
  // With --update-references the picture becomes a reference that is not
  // there yet (its folders made) and passes; without =missing, one that
  // differs too.
  std::string compare(const ScriptStep& step, const Frame& picture,
                      protocol::ImageCompared& image) {
    const bool replace = rules_.references == ReferenceUpdates::missing_and_differing;
    const auto update = [&](protocol::ReferenceChange change) {
      image.written = change;
      for (const std::string& folder : play_paths::reference_folders(script_, step.text_of(1))) {
        worker::output_folder(folder);
      }
      write_snap(step, picture, protocol::PictureKind::reference, image.reference);
      return std::string();
    };
    if (!file_exists(image.reference)) {
      if (rules_.references != ReferenceUpdates::none) {
        return update(protocol::ReferenceChange::made);
      }
      return "no reference picture yet: run with --update-references to make it";
    }
    const auto reference = decode_png(
        read_input_file(image.reference, "reference picture", limits::REFERENCE_PICTURE_SIZE_MAX));
    if (!reference) {
      return replace ? update(protocol::ReferenceChange::replaced)
                     : image.reference + " is not a PNG picture";
    }
    image.reference_found = true;
    image.reference_width = reference->width;
    image.reference_height = reference->height;
    if (reference->width != picture.width || reference->height != picture.height) {
      if (replace) {
        return update(protocol::ReferenceChange::replaced);
      }
      return image.snap + " is " + std::to_string(picture.width) + " x " +
             std::to_string(picture.height) + ", " + image.reference + " is " +
             std::to_string(reference->width) + " x " + std::to_string(reference->height);
    }
    // Matching pixels dimmed, differing ones red: where the looks part.
    Frame difference(picture.width, picture.height, dib::Colour{0, 0, 0});
    for (int y = 0; y < picture.height; ++y) {
      for (int x = 0; x < picture.width; ++x) {
        const dib::Colour got = picture.at(x, y);
        const dib::Colour wanted =
            reference->pixels[static_cast<std::size_t>(y) * picture.width + x];
        if (got == wanted) {
          const auto dim = static_cast<std::uint8_t>((got.red + got.green + got.blue) / 9);
          difference.at(x, y) = dib::Colour{dim, dim, dim};
        } else {
          difference.at(x, y) = dib::Colour{255, 0, 0};
          if (image.differing++ == 0) {
            image.first_x = x;
            image.first_y = y;
          }
        }
      }
    }
    if (image.differing == 0) {
      return "";
    }
    const bool accepted = image.differing <= image.tolerance;
    if (replace && !accepted) {
      return update(protocol::ReferenceChange::replaced);
    }
    image.difference = play_paths::difference(folder_, step.text_of(0));
    write_snap(step, difference, protocol::PictureKind::difference, image.difference);
    if (accepted) {
      return "";
    }
    return image.snap + " differs from " + image.reference + " in " +
           std::to_string(image.differing) + " pixel(s)" +
           (image.tolerance > 0 ? ", more than the " + std::to_string(image.tolerance) +
                                      " accepted (within " + std::to_string(image.tolerance) + ")"
                                : "") +
           ", the first at (" + std::to_string(image.first_x) + ", " +
           std::to_string(image.first_y) + "); the difference is in " + image.difference;
  }

  // A picture of the step's written to `path`, and its record.
  void write_snap(const ScriptStep& step, const Frame& picture, protocol::PictureKind kind,
                  const std::string& path) {
    write_picture(picture, path);
    worker::record(protocol::PictureWritten{step.line, refreshes_, kind, step.text_of(0), path,
                                            picture.width, picture.height});
  }

  void keep_point() {
    protocol::TimelinePoint point;
    point.refresh = refreshes_;
    host_.read_levers(point.throttles, point.levers);
    timeline_.add(point);
  }

  std::string snap_path(const std::string& name) const { return play_paths::snap(folder_, name); }

  // A module the host could not serve is refused: exit 2, no output.
  void refuse_if_unservable() const {
    if (const auto problems = host_.serving_problems(); !problems.empty()) {
      throw PanelError(host_.module().path, problems.front());
    }
  }

  // The gauge as last drawn, drawn once now if nothing has been yet.
  const Frame& current_picture() {
    if (host_.elements.plots == 0 && host_.installed()) {
      host_.draw();
    }
    return host_.elements.frame;
  }

  void report_delivery(const char* what, const MouseServices::Delivery& delivery) {
    if (delivery.target == nullptr) {
      worker::report("    " + std::string(what) + " reaches no handler\n");
    } else {
      const SINT32 cursor = delivery.target->rect->cursor;
      worker::report("    " + std::string(what) + " goes to rectangle " +
                     std::to_string(delivery.target->index + 1) + " (cursor " +
                     (cursor == CURSOR_HAND ? std::string("hand") : std::to_string(cursor)) +
                     "), handler returned " + std::to_string(delivery.result) + "\n");
    }
  }

  PanelHost& host_;
  std::string script_;
  std::string folder_;
  Rules rules_;
  FrameWriter frames_;
  TimelineKeeper timeline_;
  std::deque<KeyEventRecord> pending_;
  std::deque<int> pending_lines_;  // the step that was running when each was sent
  std::int32_t line_ = 0;
  std::uint64_t refreshes_ = 0;
  bool pressed_ = false;
  std::optional<PIXPOINT> pointer_;
  bool started_ = false;
  int met_ = 0;
};

double now_seconds() {
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

}  // namespace

WorkResult play_in_worker(const Arguments& arguments) {
  const double started = now_seconds();
  const std::string& path = arguments.positional[0];
  const std::string& script = arguments.positional[1];
  const std::string& folder = arguments.option("-o");
  std::string text;
  if (sent_script()) {
    text = *sent_script();
  } else {
    const std::vector<unsigned char> read =
        read_input_file(script, "script", limits::SCRIPT_SIZE_MAX);
    text.assign(read.begin(), read.end());
  }
  const std::vector<ScriptStep> steps = parse_script(script, text);
  const Leftovers before = Leftovers::now();
  auto host = std::make_unique<PanelHost>(path, host_options(arguments));
  host->refuse_unservable(path);
  const void* base = host->module().handle;
  worker::output_folder(folder);
  Player player(*host, script, folder,
                {arguments.has("--frames"), update_references_argument(arguments),
                 arguments.has("--strict")});
  const bool passed = player.run(steps);
  // Killed, deinitialised and unloaded before a line names what was written:
  // a module refused for what it leaves behind has written nothing.
  host.reset();
  refuse_leftovers(before, base, path);
  player.finish(now_seconds() - started);
  // A failed step's line is the supervisor's to make, from its result.
  return {passed ? 0 : 1, ""};
}
