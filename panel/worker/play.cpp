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
#include "panel/protocol/arguments.h"
#include "panel/protocol/limits.h"
#include "panel/protocol/script.h"
#include "panel/protocol/simulator_names.h"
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
      worker::clear_outputs(frames_folder_, "frame-*.png");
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
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%05d.png", written_);
      write_picture(*shown, frames_folder_ + name);
    }
    if (progress_every_ > 0 && written_ % progress_every_ == 0) {
      worker::note("panel: " + std::to_string(written_) + " of " + std::to_string(total_) +
                   " refreshes");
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
    worker::report("wrote " + gif_path_ + "\n");
  }

  int written() const { return written_; }
  // Where the frames went; nothing when there were none.
  std::string where() const {
    if (written_ == 0) {
      return "";
    }
    return frames_folder_.empty() ? gif_path_ : frames_folder_ + " and " + gif_path_;
  }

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
      // Six hundredths of a second a frame: the simulator's 18 a second.
      gif_ = std::make_unique<GifEncoder>(
          frame.width, frame.height, 6,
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

// Runs a script's steps against the host, one action per verb.
class Player final : public ScriptActions {
 public:
  struct Rules {
    bool keep_frames = false;
    bool update_references = false;
    bool strict = false;
  };

  Player(PanelHost& host, std::string script, std::string folder, Rules rules)
      : host_(host),
        script_(std::move(script)),
        folder_(std::move(folder)),
        rules_(rules),
        frames_(folder_, rules.keep_frames) {
    host_.variables.on_event = [this](const KeyEventRecord& event) {
      const auto engine = simulator::throttle_event_engine(event.event_id);
      std::string text = "    " + describe(event);
      if (engine) {
        text += " (" + std::string(name_of(simulator::event_names, event.event_id)) + ") -> " +
                std::string(name_of(simulator::variable_names, simulator::throttle_lever(*engine)));
      } else {
        text += " (not a throttle event; logged only)";
      }
      worker::report(text + "\n");
      pending_.push_back(event);
      pending_lines_.push_back(line_);
    };
  }

  // Runs the steps; returns the first failure, or an empty string.
  std::string run(const std::vector<ScriptStep>& steps) {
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
      const std::string failure = (this->*step.verb->run)(step);
      refuse_if_unservable();
      if (!failure.empty()) {
        return script_ + ":" + std::to_string(step.line) + ": " + failure;
      }
      met_ += step.verb->is_expectation ? 1 : 0;
    }
    if (rules_.strict && !pending_.empty()) {
      return script_ + ":" + std::to_string(pending_lines_.front()) + ": " +
             describe(pending_.front()) + " was sent and never expected (--strict)";
    }
    return "";
  }

  int frames() const { return frames_.written(); }
  std::string frames_folder() const { return frames_.where(); }
  void finish() { frames_.finish(); }
  int expectations_met() const { return met_; }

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
      frames_.write(host_.elements.frame, host_.elements.take_changed(), pointer_,
                    host_.mouse.pressed());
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
    write_output(current_picture(), snap_path(step.text_of(0)));
    worker::report("    wrote " + snap_path(step.text_of(0)) + "\n");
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
    const std::string snap = snap_path(step.text_of(0));
    write_output(picture, snap);
    const std::string reference_path = play_paths::reference(script_, step.text_of(1));
    if (!file_exists(reference_path)) {
      if (rules_.update_references) {
        return write_reference(picture, reference_path);
      }
      return "no reference picture yet: run with --update-references to make it";
    }
    const auto reference = decode_png(
        read_input_file(reference_path, "reference picture", limits::REFERENCE_PICTURE_SIZE_MAX));
    if (!reference) {
      return rules_.update_references ? write_reference(picture, reference_path)
                                      : reference_path + " is not a PNG picture";
    }
    if (reference->width != picture.width || reference->height != picture.height) {
      if (rules_.update_references) {
        return write_reference(picture, reference_path);
      }
      return snap + " is " + std::to_string(picture.width) + " x " +
             std::to_string(picture.height) + ", " + reference_path + " is " +
             std::to_string(reference->width) + " x " + std::to_string(reference->height);
    }
    // Matching pixels dimmed, differing ones red: where the looks part.
    Frame difference(picture.width, picture.height, dib::Colour{0, 0, 0});
    std::size_t differing = 0;
    std::optional<std::pair<int, int>> first;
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
          ++differing;
          first = first.value_or(std::pair{x, y});
        }
      }
    }
    if (differing == 0) {
      worker::report("    " + snap + " equals " + reference_path + "\n");
      return "";
    }
    if (rules_.update_references) {
      return write_reference(picture, reference_path);
    }
    const std::string difference_path = play_paths::difference(folder_, step.text_of(0));
    write_output(difference, difference_path);
    return snap + " differs from " + reference_path + " in " + std::to_string(differing) +
           " pixel(s), the first at (" + std::to_string(first->first) + ", " +
           std::to_string(first->second) + "); the difference is in " + difference_path;
  }

 private:
  static std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }

  // With --update-references the picture becomes the reference; the step passes.
  static std::string write_reference(const Frame& picture, const std::string& path) {
    write_picture(picture, path);
    worker::report("    wrote reference " + path + "\n");
    return "";
  }

  std::string snap_path(const std::string& name) const { return play_paths::snap(folder_, name); }

  // A module the host could not serve is refused: exit 2, no output.
  void refuse_if_unservable() const {
    if (const auto problems = host_.serving_problems(); !problems.empty()) {
      throw PanelError(host_.module().path, problems.front());
    }
  }

  static void write_output(const Frame& picture, const std::string& path) {
    write_picture(picture, path);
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
  std::deque<KeyEventRecord> pending_;
  std::deque<int> pending_lines_;  // the step that was running when each was sent
  int line_ = 0;
  bool pressed_ = false;
  std::optional<PIXPOINT> pointer_;
  bool started_ = false;
  int met_ = 0;
};

}  // namespace

WorkResult play_in_worker(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  const std::string& script = arguments.positional[1];
  const std::string& folder = arguments.option("-o");
  const std::vector<unsigned char> text =
      read_input_file(script, "script", limits::SCRIPT_SIZE_MAX);
  const std::vector<ScriptStep> steps = parse_script(script, std::string(text.begin(), text.end()));
  const Leftovers before = Leftovers::now();
  auto host = std::make_unique<PanelHost>(path, host_options(arguments));
  host->refuse_unservable(path);
  const void* base = host->module().handle;
  worker::output_folder(folder);
  Player player(
      *host, script, folder,
      {arguments.has("--frames"), arguments.has("--update-references"), arguments.has("--strict")});
  const std::string failure = player.run(steps);
  // Killed, deinitialised and unloaded before a line names what was written:
  // a module refused for what it leaves behind has written nothing.
  host.reset();
  refuse_leftovers(before, base, path);
  player.finish();
  const std::string where = player.frames_folder();
  worker::report(std::to_string(player.frames()) + " frames" +
                 (where.empty() ? "" : " in " + where) + ", " +
                 std::to_string(player.expectations_met()) + " expectation(s) met" +
                 (failure.empty() ? "" : " before the failure") + "\n");
  return {failure.empty() ? 0 : 1, failure.empty() ? "" : "panel: " + failure};
}
