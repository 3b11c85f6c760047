// `panel play FILE.gau SCRIPT -o DIR`: runs a script against the gauge,
// writes each refresh as a frame and each snap as a picture, and checks the
// script's expectations, stopping at the first that fails. Three parts: the
// script's parsing (script.cpp), the player that runs each step, and the
// frame writer that keeps the refreshes as pictures.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>

#include "panel/commands/commands.h"
#include "panel/commands/script.h"
#include "panel/commands/text.h"
#include "panel/files/gif.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/files/png.h"
#include "panel/host/crash_report.h"
#include "panel/host/panel_host.h"
#include "panel/host/simulator_names.h"

namespace {

// The limit itself passes: a script that expects 12.34 accepts a travel from about 12.335 to
// 12.345.
constexpr double LEVER_TOLERANCE = 0.005;  // design pixels: half the scripts' last digit

// The whole file, through the wide-character API and no larger than a
// module may be.
std::vector<unsigned char> read_whole_file(const std::string& path, const std::string& what) {
  std::string error;
  auto bytes = pe::read_file(path, error);
  if (!bytes) {
    // Only an open failure is reworded, so that it names the file's role, as in "cannot open the
    // script"; every other error keeps the reader's own text.
    throw PanelError(path, error.rfind("cannot open", 0) == 0 ? "cannot open the " + what : error);
  }
  // Dereferencing the optional gives an lvalue, so without the move the whole file would be copied
  // on return.
  return std::move(*bytes);
}

// Wanted and received events both go through here, so a failure message shows them in the same
// form: the id as hex() writes it, the value in decimal.
std::string describe(const KeyEventRecord& event) {
  return "event " + hex(event.event_id) + " " + std::to_string(event.value);
}

// The folder a script's relative paths start from.
std::string folder_of(const std::string& path) {
  // "tests/a.txt" gives "tests" and a bare "a.txt" gives ".". For "/a.txt" the result is empty,
  // which still works because the caller appends "/" before the relative path.
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// Keeps every refresh: as a frame of the session's animation,
// DIR/<name of DIR>.gif, written one frame at a time, and with --frames
// also as DIR/frames/frame-NNNNN.png. The pointer is marked on each.
class FrameWriter {
 public:
  // Only prepares the paths: the animation's file is not created until the first frame arrives. An
  // empty frames_folder_ means that no separate frames are kept, and write() and where() test for
  // that.
  FrameWriter(const std::string& folder, bool keep_frames)
      : frames_folder_(keep_frames ? folder + "/frames" : ""),
        gif_path_(folder + "/" + base_name(folder) + ".gif") {
    if (keep_frames) {
      if (!make_directory(frames_folder_)) {
        throw PanelError(frames_folder_, "cannot make the output folder");
      }
      // Frames of an earlier, longer run would otherwise remain after this run's last number and
      // look like part of it.
      delete_matching_files(wide_path(frames_folder_), L"frame-*.png");
      remove_on_crash(frames_folder_, "frame-*.png");
      remove_on_crash(frames_folder_, "*.partial");
    }
    // A session the module crashes, or that stops refused, leaves none of
    // its frames behind.
    remove_on_crash(gif_path_);
    remove_on_crash(gif_path_ + ".partial");
  }

  // The file is still open here only if finish() did not get to close it, as when an exception
  // ends the session. The partial file is then dropped, and an animation already at the final path
  // stays as it was.
  ~FrameWriter() {
    if (gif_file_ != nullptr) {
      std::fclose(gif_file_);
      DeleteFileW(wide_path(gif_path_ + ".partial").c_str());
    }
  }

  // Sets how often write() reports: 1000 refreshes give a line every 100, while 200 or fewer give
  // 0, which turns reports off. write() tests for 0 before it takes the remainder, so nothing is
  // divided by zero.
  void expect_refreshes(long long total) {
    total_ = total;
    progress_every_ = total > 200 ? total / 10 : 0;
  }

  void write(const Frame& picture, const std::optional<PIXPOINT>& pointer, bool pressed) {
    // A copy to mark only when there is a pointer to mark.
    const Frame* shown = &picture;
    // The picture is the host's own frame, which snaps and image checks read later, so the ring
    // must go on a copy. Keeping the copy as a member lets its storage be used again for the next
    // frame.
    if (pointer) {
      marked_ = picture;
      draw_pointer(marked_, pointer->x, pointer->y, pressed);
      shown = &marked_;
    }
    add_to_animation(*shown);
    // Counted before the file name is made, so the first picture is frame-00001.png.
    ++written_;
    if (!frames_folder_.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "/frame-%05d.png", written_);
      write_png(*shown, frames_folder_ + name);
    }
    // Progress goes to stderr, which keeps it out of the session's log on stdout.
    if (progress_every_ > 0 && written_ % progress_every_ == 0) {
      std::fprintf(stderr, "panel: %d of %lld refreshes\n", written_, total_);
    }
  }

  // Ends the animation and puts it in place; nothing if no refresh ran.
  void finish() {
    if (gif_file_ == nullptr) {
      return;
    }
    // The encoder's output goes through gif_file_, so it has to be finished while that file is
    // still open.
    gif_->finish();
    // Closing flushes the last buffered bytes and can fail, so its result counts as a write
    // result. The pointer is cleared at once so that the destructor does not close the file a
    // second time.
    const bool closed = std::fclose(gif_file_) == 0;
    gif_file_ = nullptr;
    const std::wstring partial = wide_path(gif_path_ + ".partial");
    // The tests run left to right, so the move happens only after each byte was written and the
    // file closed. A failed session therefore never replaces an existing animation.
    if (!closed || gif_failed_ ||
        !MoveFileExW(partial.c_str(), wide_path(gif_path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(partial.c_str());
      throw PanelError(gif_path_, "cannot write the animation");
    }
    std::printf("wrote %s\n", gif_path_.c_str());
  }

  int written() const { return written_; }
  std::string where() const {
    return frames_folder_.empty() ? gif_path_ : frames_folder_ + " and " + gif_path_;
  }

 private:
  // Trailing separators are dropped first: "out/run1/" gives "run1". A folder without a usable
  // name of its own, such as ".", ".." or "/", gives "session".
  static std::string base_name(const std::string& folder) {
    std::string trimmed = folder;
    while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) {
      trimmed.pop_back();
    }
    const auto slash = trimmed.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return name.empty() || name == "." || name == ".." ? "session" : name;
  }

  void add_to_animation(const Frame& frame) {
    // Opened on the first frame because the encoder needs the picture's size, which is known only
    // then.
    if (gif_ == nullptr) {
      // Shared for deleting, so a crash can remove it while it is open.
      const HANDLE handle = CreateFileW(wide_path(gif_path_ + ".partial").c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
      // On success the descriptor owns the handle and the stream then owns the descriptor, so a
      // single fclose releases all three.
      const int descriptor =
          handle == INVALID_HANDLE_VALUE
              ? -1
              : _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_WRONLY | _O_BINARY);
      gif_file_ = descriptor < 0 ? nullptr : _fdopen(descriptor, "wb");
      if (gif_file_ == nullptr) {
        throw PanelError(gif_path_, "cannot write the animation");
      }
      // Six hundredths of a second a frame: the simulator's 18 a second.
      gif_ = std::make_unique<GifEncoder>(
          frame.width, frame.height, 6, [this](const std::uint8_t* bytes, std::size_t size) {
            // One short write sets the flag for good and stops further writing; finish() turns it
            // into an error.
            gif_failed_ = gif_failed_ || std::fwrite(bytes, 1, size, gif_file_) != size;
          });
      gif_size_ = {frame.width, frame.height};
    }
    if (frame.width != gif_size_.width || frame.height != gif_size_.height) {
      // The animation keeps its first size: a resized frame goes in at its
      // top-left corner, over the backdrop's grey.
      fitted_ = backdrop_frame(gif_size_.width, gif_size_.height, Backdrop::panel_grey);
      // Only the overlap is copied. With a first size of 300 x 200, a later 200 x 250 frame fills
      // 200 x 200 pixels, loses its bottom 50 rows and leaves 100 grey columns on the right.
      for (int y = 0; y < std::min(frame.height, gif_size_.height); ++y) {
        for (int x = 0; x < std::min(frame.width, gif_size_.width); ++x) {
          fitted_.at(x, y) = frame.at(x, y);
        }
      }
      gif_->add_frame(fitted_.pixels.data());
      return;
    }
    gif_->add_frame(frame.pixels.data());
  }

  // A small ring at the pointer, filled while the button is down.
  static void draw_pointer(Frame& frame, int x, int y, bool pressed) {
    // The button changes only the ring's colour, not its shape.
    const dib::Colour ring = pressed ? dib::Colour{255, 200, 0} : dib::Colour{255, 255, 255};
    for (int dy = -6; dy <= 6; ++dy) {
      for (int dx = -6; dx <= 6; ++dx) {
        const int d2 = dx * dx + dy * dy;
        const int px = x + dx, py = y + dy;
        // Squared distances from 16 to 36 keep the pixels between radius 4 and 6: offset (3, 3)
        // gives 18 and is drawn, (2, 3) gives 13 and stays clear. The other tests clip the ring at
        // the frame's edges.
        if (d2 >= 16 && d2 <= 36 && px >= 0 && py >= 0 && px < frame.width && py < frame.height) {
          frame.at(px, py) = ring;
        }
      }
    }
  }

  std::string frames_folder_;
  std::string gif_path_;
  std::unique_ptr<GifEncoder> gif_;
  std::FILE* gif_file_ = nullptr;
  bool gif_failed_ = false;
  DisplaySize gif_size_{0, 0};
  Frame marked_;
  Frame fitted_;
  int written_ = 0;
  long long total_ = 0;
  long long progress_every_ = 0;
};

// Runs a script's steps against the host, one action per verb.
class Player final : public ScriptActions {
 public:
  // frames_ is built from the member folder_, since the parameter of that name has been moved from
  // by then. This relies on folder_ being declared before frames_.
  Player(PanelHost& host, std::string script, std::string folder, bool keep_frames)
      : host_(host),
        script_(std::move(script)),
        folder_(std::move(folder)),
        frames_(folder_, keep_frames) {
    // Logs each event as it is sent and queues it, in order, for a later event expectation.
    // Throttle events are shown with their name and the lever variable they belong to.
    host_.variables.on_event = [this](const KeyEventRecord& event) {
      const auto engine = simulator::throttle_event_engine(event.event_id);
      std::string text = "    " + describe(event);
      if (engine) {
        text += " (" + std::string(name_of(simulator::event_names, event.event_id)) + ") -> " +
                std::string(name_of(simulator::variable_names, simulator::throttle_lever(*engine)));
      } else {
        text += " (not a throttle event; logged only)";
      }
      std::printf("%s\n", text.c_str());
      pending_.push_back(event);
    };
  }

  // Runs the steps; returns the first failure, or an empty string.
  std::string run(const std::vector<ScriptStep>& steps) {
    // The total is needed before the first step runs, as progress is reported against it. Steps
    // other than update add nothing, and a run that stops early does not reach it.
    long long refreshes = 0;
    for (const ScriptStep& step : steps) {
      refreshes += step.verb->run == &ScriptActions::update ? step.integer(0) : 0;
    }
    frames_.expect_refreshes(refreshes);
    for (const ScriptStep& step : steps) {
      std::printf("%4d  %s\n", step.line, quoted_text(trimmed(step.text)).c_str());
      // Installs the gauge for the first step that needs it, but only while nothing but size and
      // set steps has run. Those can therefore prepare the host beforehand, and after a kill the
      // gauge stays away until an install step.
      if (step.verb->needs_gauge && !host_.installed() && !started_) {
        host_.install();
        refuse_if_unservable();
      }
      started_ = started_ ||
                 (step.verb->run != &ScriptActions::size && step.verb->run != &ScriptActions::set);
      const std::string failure = (this->*step.verb->run)(step);
      // Checked before the step's own failure is looked at, so a module that cannot be served ends
      // the run with an exception even when an expectation failed in the same step.
      refuse_if_unservable();
      if (!failure.empty()) {
        return script_ + ":" + std::to_string(step.line) + ": " + failure;
      }
      // Reached only when the step passed, so the expectation that stops the run is not counted.
      met_ += step.verb->is_expectation ? 1 : 0;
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
    // Happens after a kill with no install since; it is reported like a failed expectation, not
    // thrown.
    if (!host_.installed()) {
      return "update while the gauge is not installed";
    }
    for (long long i = 0; i < step.integer(0); ++i) {
      host_.refresh();
      // The pointer stays at the last press or drag, even after a release, so the ring goes on
      // being drawn there. Before the first press there is none.
      frames_.write(host_.elements.frame, pointer_, host_.mouse.pressed());
    }
    return "";
  }

  std::string press(const ScriptStep& step) override {
    pointer_ = PIXPOINT{static_cast<SINT32>(step.integer(0)), static_cast<SINT32>(step.integer(1))};
    report_delivery("press", host_.mouse.press(pointer_->x, pointer_->y));
    return "";
  }

  std::string drag(const ScriptStep& step) override {
    pointer_ = PIXPOINT{static_cast<SINT32>(step.integer(0)), static_cast<SINT32>(step.integer(1))};
    report_delivery("drag", host_.mouse.drag(pointer_->x, pointer_->y));
    return "";
  }

  std::string release(const ScriptStep&) override {
    host_.mouse.release();
    return "";
  }

  std::string snap(const ScriptStep& step) override {
    // Takes the picture as it stands, without a refresh and without the pointer's ring.
    write_output(current_picture(), snap_path(step.text_of(0)));
    std::printf("    wrote %s\n", snap_path(step.text_of(0)).c_str());
    return "";
  }

  std::string kill(const ScriptStep&) override {
    if (host_.installed()) {
      host_.kill();
    }
    return "";
  }

  std::string install(const ScriptStep&) override {
    // A gauge already installed is killed first, so the step also serves as a restart.
    if (host_.installed()) {
      host_.kill();
    }
    host_.install();
    refuse_if_unservable();
    return "";
  }

  std::string expect_event(const ScriptStep& step) override {
    // The last field is only a filler, as describe() does not print it.
    const std::string wanted = describe(KeyEventRecord{
        static_cast<ID>(step.integer(0)), static_cast<SINT32>(step.integer(1)), false});
    if (pending_.empty()) {
      return "expected " + wanted + ", but no event was sent";
    }
    // Each expectation takes exactly the oldest event, so a script must name events in the order
    // they were sent.
    const KeyEventRecord got = pending_.front();
    pending_.pop_front();
    if (got.event_id != step.integer(0) || got.value != step.integer(1)) {
      return "expected " + wanted + ", got " + describe(got);
    }
    return "";
  }

  std::string expect_no_event(const ScriptStep&) override {
    // Events left unclaimed by earlier steps count too, not just those of the step before. Without
    // this check, events still queued at the script's end fail nothing.
    if (!pending_.empty()) {
      return "expected no event, got " + describe(pending_.front());
    }
    return "";
  }

  std::string expect_var(const ScriptStep& step) override {
    const double wanted = step.number(1);
    const double got = host_.variables.get(static_cast<ID>(step.integer(0)));
    // The tolerance is relative above 1 and absolute below it: 16383 allows about 0.0164 either
    // way, 0 allows 0.000001. Written as a negated <= so that a NaN fails.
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
    // Negated for the same reason as in expect_var: a NaN travel must not pass.
    if (!(std::fabs(moved - step.number(1)) <= LEVER_TOLERANCE)) {
      return "expected lever " + std::to_string(engine) + " moved by " + number(step.number(1)) +
             " design pixels, it is moved by " + number(moved);
    }
    return "";
  }

  std::string expect_image(const ScriptStep& step) override {
    const Frame& picture = current_picture();
    const std::string snap = snap_path(step.text_of(0));
    // Written before any comparison, so the picture is there to look at even when the reference is
    // missing or differs.
    write_output(picture, snap);
    // References are found beside the script, while snaps go to the output folder. A reference
    // that cannot be read throws; one that is not a PNG is an ordinary failure.
    const std::string reference_path = folder_of(script_) + "/" + step.text_of(1);
    const auto reference = decode_png(read_whole_file(reference_path, "reference picture"));
    if (!reference) {
      return reference_path + " is not a PNG picture";
    }
    // The loop below uses one set of coordinates for both pictures, so their sizes must match
    // first.
    if (reference->width != picture.width || reference->height != picture.height) {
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
          // A third of the mean brightness: white gives 765 / 9 = 85, so matching areas stay dark
          // and the red stands out.
          const auto dim = static_cast<std::uint8_t>((got.red + got.green + got.blue) / 9);
          difference.at(x, y) = dib::Colour{dim, dim, dim};
        } else {
          difference.at(x, y) = dib::Colour{255, 0, 0};
          ++differing;
          // Keeps the first value once set; the scan goes row by row, so this is the topmost
          // difference and the leftmost in its row.
          first = first.value_or(std::pair{x, y});
        }
      }
    }
    if (differing == 0) {
      std::printf("    %s equals %s\n", snap.c_str(), reference_path.c_str());
      return "";
    }
    const std::string difference_path = folder_ + "/" + step.text_of(0) + ".diff.png";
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

  std::string snap_path(const std::string& name) const { return folder_ + "/" + name + ".png"; }

  // A module the host could not serve is refused: exit 2, no output.
  void refuse_if_unservable() const {
    // Only the first problem is reported.
    if (const auto problems = host_.serving_problems(); !problems.empty()) {
      throw PanelError(host_.module().path, problems.front());
    }
  }

  // A picture of the session's: gone again if the module crashes later.
  static void write_output(const Frame& picture, const std::string& path) {
    // Registered before writing begins, so that a crash at a later moment finds both the partial
    // and the finished name on the list.
    remove_on_crash(path);
    remove_on_crash(path + ".partial");
    write_png(picture, path);
  }

  // The gauge as last drawn, drawn once now if nothing has been yet.
  const Frame& current_picture() {
    // Once something has been drawn the frame is returned as it is, also after a kill.
    if (host_.elements.plots == 0 && host_.installed()) {
      host_.draw();
    }
    return host_.elements.frame;
  }

  void report_delivery(const char* what, const MouseServices::Delivery& delivery) {
    if (delivery.target == nullptr) {
      std::printf("    %s reaches no handler\n", what);
    } else {
      // Rectangles are numbered from 1 in the log, and a cursor other than the hand is shown by
      // its number.
      std::printf("    %s goes to rectangle %u (cursor %s), handler returned %d\n", what,
                  delivery.target->index + 1,
                  delivery.target->rect->cursor == CURSOR_HAND
                      ? "hand"
                      : std::to_string(delivery.target->rect->cursor).c_str(),
                  delivery.result);
    }
  }

  PanelHost& host_;
  std::string script_;
  std::string folder_;
  FrameWriter frames_;
  std::deque<KeyEventRecord> pending_;
  std::optional<PIXPOINT> pointer_;
  bool started_ = false;
  int met_ = 0;
};

}  // namespace

int run_play(const Arguments& arguments) {
  // The log in one buffer, written in large pieces: a character device such
  // as /dev/null otherwise gets a write per character under Wine.
  static char log_buffer[1 << 16];
  // Must come before the first output to stdout. The buffer is static because stdout goes on using
  // it after this function returns, until the program exits.
  std::setvbuf(stdout, log_buffer, _IOFBF, sizeof log_buffer);
  const std::string& path = arguments.positional[0];
  const std::string& script = arguments.positional[1];
  const std::string& folder = arguments.option("-o");
  // The script is read and parsed before the host is built and the folder made, so a mistake in it
  // leaves no output behind.
  const std::vector<unsigned char> text = read_whole_file(script, "script");
  const std::vector<ScriptStep> steps = parse_script(script, std::string(text.begin(), text.end()));
  PanelHost host(path, host_options(arguments));
  host.refuse_unservable(path);
  if (!make_directory(folder)) {
    throw PanelError(folder, "cannot make the output folder");
  }
  Player player(host, script, folder, arguments.has("--frames"));
  const std::string failure = player.run(steps);
  // Also runs after a failed expectation, which keeps the animation up to that point. An exception
  // skips it, and the frame writer's destructor removes the partial file.
  player.finish();
  std::printf("%d frames in %s, %d expectation(s) met%s\n", player.frames(),
              player.frames_folder().c_str(), player.expectations_met(),
              failure.empty() ? "" : " before the failure");
  if (!failure.empty()) {
    // The log is held in the large buffer, so it is flushed first to appear ahead of the failure
    // message.
    std::fflush(stdout);
    std::fprintf(stderr, "panel: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
