// `panel play FILE.gau SCRIPT -o DIR`: runs a script against the gauge,
// writes each refresh as a frame and each snap as a picture, and checks the
// script's expectations, stopping at the first that fails.
#include <windows.h>

#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>

#include "panel/commands/commands.h"
#include "panel/commands/script.h"
#include "panel/commands/text.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/host/panel_host.h"
#include "panel/host/simulator_names.h"

namespace {

// Marks the pointer's position with a small ring, for the animation.
void draw_pointer(Frame& frame, int x, int y, bool pressed) {
  const dib::Colour ring = pressed ? dib::Colour{255, 200, 0} : dib::Colour{255, 255, 255};
  for (int dy = -6; dy <= 6; ++dy) {
    for (int dx = -6; dx <= 6; ++dx) {
      const int d2 = dx * dx + dy * dy;
      const int px = x + dx, py = y + dy;
      if (d2 >= 16 && d2 <= 36 && px >= 0 && py >= 0 && px < frame.width && py < frame.height) {
        frame.at(px, py) = ring;
      }
    }
  }
}

std::string describe(const KeyEventRecord& event) {
  return "event " + hex(event.event_id) + " " + std::to_string(event.value);
}

std::string read_text(const std::string& path) {
  std::ifstream in(host_path(path), std::ios::binary);
  if (!in) {
    throw PanelError(path, "cannot open the script");
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void remove_old_frames(const std::string& folder) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((host_path(folder) + "\\frame-*.png").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  do {
    DeleteFileA((host_path(folder) + "\\" + found.cFileName).c_str());
  } while (FindNextFileA(search, &found));
  FindClose(search);
}

class Player {
 public:
  Player(PanelHost& host, std::string script, std::string folder)
      : host_(host), script_(std::move(script)), folder_(std::move(folder)) {
    host_.variables.on_event = [this](const KeyEventRecord& event) {
      std::printf("    %s%s\n", describe(event).c_str(),
                  event.applied
                      ? (" -> throttle " +
                         std::to_string(*simulator::throttle_event_engine(event.event_id)))
                            .c_str()
                      : " (not a throttle event; logged only)");
      pending_.push_back(event);
    };
  }

  // Runs the steps; returns the first failure, or an empty string.
  std::string run(const std::vector<ScriptStep>& steps) {
    long long total_refreshes = 0;
    for (const ScriptStep& step : steps) {
      total_refreshes += step.kind == ScriptStep::Kind::update ? step.a : 0;
    }
    progress_every_ = total_refreshes > 200 ? total_refreshes / 10 : 0;
    total_refreshes_ = total_refreshes;
    for (const ScriptStep& step : steps) {
      std::printf("%4d  %s\n", step.line, trimmed(step.text).c_str());
      std::string failure = perform(step);
      if (!failure.empty()) {
        return script_ + ":" + std::to_string(step.line) + ": " + failure;
      }
    }
    return "";
  }

  int frames() const { return frames_; }
  int expectations() const { return expectations_; }

 private:
  static std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? "" : text.substr(first, last - first + 1);
  }

  void ensure_installed(ScriptStep::Kind kind) {
    using Kind = ScriptStep::Kind;
    if (!host_.installed() && !started_ && kind != Kind::size && kind != Kind::set &&
        kind != Kind::install) {
      host_.install();
    }
    if (kind != Kind::size && kind != Kind::set) {
      started_ = true;
    }
  }

  std::string perform(const ScriptStep& step) {
    using Kind = ScriptStep::Kind;
    ensure_installed(step.kind);
    switch (step.kind) {
      case Kind::size:
        host_.resize(DisplaySize{static_cast<int>(step.a), static_cast<int>(step.b)});
        return "";
      case Kind::set:
        host_.variables.set(static_cast<ID>(step.a), step.number);
        return "";
      case Kind::update:
        if (!host_.installed()) {
          return "update while the gauge is not installed";
        }
        for (long long i = 0; i < step.a; ++i) {
          host_.refresh();
          write_frame();
        }
        return "";
      case Kind::press: {
        pointer_ = PIXPOINT{static_cast<SINT32>(step.a), static_cast<SINT32>(step.b)};
        const auto delivery = host_.mouse.press(pointer_->x, pointer_->y);
        report_delivery("press", delivery);
        return "";
      }
      case Kind::drag: {
        pointer_ = PIXPOINT{static_cast<SINT32>(step.a), static_cast<SINT32>(step.b)};
        const auto delivery = host_.mouse.drag(pointer_->x, pointer_->y);
        report_delivery("drag", delivery);
        return "";
      }
      case Kind::release:
        host_.mouse.release();
        return "";
      case Kind::snap: {
        if (host_.elements.plots == 0 && host_.installed() &&
            host_.gauge().draw_routine != nullptr) {
          host_.gauge().draw_routine();
        }
        const std::string path = folder_ + "/" + step.name + ".png";
        write_png(host_.elements.frame, path);
        std::printf("    wrote %s\n", path.c_str());
        return "";
      }
      case Kind::kill:
        if (host_.installed()) {
          host_.kill();
        }
        return "";
      case Kind::install:
        if (host_.installed()) {
          host_.kill();
        }
        host_.install();
        return "";
      case Kind::expect_event: {
        ++expectations_;
        const std::string wanted =
            describe(KeyEventRecord{static_cast<ID>(step.a), static_cast<SINT32>(step.b), false});
        if (pending_.empty()) {
          return "expected " + wanted + ", but no event was sent";
        }
        const KeyEventRecord got = pending_.front();
        pending_.pop_front();
        if (got.event_id != step.a || got.value != step.b) {
          return "expected " + wanted + ", got " + describe(got);
        }
        return "";
      }
      case Kind::expect_no_event:
        ++expectations_;
        if (!pending_.empty()) {
          return "expected no event, got " + describe(pending_.front());
        }
        return "";
      case Kind::expect_var: {
        ++expectations_;
        const double got = host_.variables.get(static_cast<ID>(step.a));
        if (!(std::fabs(got - step.number) <= 1e-6 * std::fmax(1.0, std::fabs(step.number)))) {
          return "expected variable " + std::to_string(step.a) + " to be " + number(step.number) +
                 ", it is " + number(got);
        }
        return "";
      }
      case Kind::expect_lever: {
        ++expectations_;
        ELEMENT_HEADER* lever = host_.lever(static_cast<unsigned>(step.a));
        if (lever == nullptr) {
          return "the gauge has no lever bound to engine " + std::to_string(step.a) + "'s throttle";
        }
        const double moved = host_.elements.design_y(*lever) - lever->position.y;
        if (!(std::fabs(moved - step.number) <= 0.01)) {
          return "expected lever " + std::to_string(step.a) + " moved by " + number(step.number) +
                 " design pixels, it is moved by " + number(moved);
        }
        return "";
      }
    }
    return "";
  }

  void report_delivery(const char* what, const MouseServices::Delivery& delivery) {
    if (delivery.target == nullptr) {
      std::printf("    %s reaches no handler\n", what);
    } else {
      std::printf("    %s goes to rectangle %u (cursor %s), handler returned %d\n", what,
                  delivery.target->index + 1,
                  delivery.target->rect->cursor == CURSOR_HAND
                      ? "hand"
                      : std::to_string(delivery.target->rect->cursor).c_str(),
                  delivery.result);
    }
  }

  void write_frame() {
    Frame frame = host_.elements.frame;
    if (pointer_) {
      draw_pointer(frame, pointer_->x, pointer_->y, host_.mouse.pressed());
    }
    char name[32];
    std::snprintf(name, sizeof name, "/frame-%05d.png", ++frames_);
    write_png(frame, folder_ + "/frames" + name);
    if (progress_every_ > 0 && frames_ % progress_every_ == 0) {
      std::fprintf(stderr, "panel: %d of %lld refreshes\n", frames_, total_refreshes_);
    }
  }

  PanelHost& host_;
  std::string script_;
  std::string folder_;
  std::deque<KeyEventRecord> pending_;
  std::optional<PIXPOINT> pointer_;
  bool started_ = false;
  int frames_ = 0;
  int expectations_ = 0;
  long long progress_every_ = 0;
  long long total_refreshes_ = 0;
};

}  // namespace

int run_play(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  const std::string& script = arguments.positional[1];
  const std::string& folder = arguments.option("-o");
  const std::vector<ScriptStep> steps = parse_script(script, read_text(script));
  PanelHost host(path, host_options(arguments));
  const std::vector<std::string> missing = host.missing_bitmaps();
  if (!missing.empty()) {
    throw PanelError(path, missing.front());
  }
  if (!make_directory(folder) || !make_directory(folder + "/frames")) {
    throw PanelError(folder, "cannot make the output folder");
  }
  remove_old_frames(folder + "/frames");
  Player player(host, script, folder);
  const std::string failure = player.run(steps);
  std::printf("%d frames in %s/frames, %d expectation(s) met%s\n", player.frames(), folder.c_str(),
              player.expectations() - (failure.empty() ? 0 : 1),
              failure.empty() ? "" : " before the failure");
  if (!failure.empty()) {
    std::fflush(stdout);
    std::fprintf(stderr, "panel: %s\n", failure.c_str());
    return 1;
  }
  return 0;
}
