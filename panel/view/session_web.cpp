// The page: the web server, started once the gauge has drawn, and what its
// browsers send, taken as the windows' input is.
#include <algorithm>
#include <cmath>

#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/view/session.h"

void ViewSession::serve_web() {
  web_ = std::make_unique<web::Server>(*settings_.web, name_ + " - panel view");
  web_->show_gauge(name_, state_.design.x, state_.design.y);
}

// The variables at hand as the page's sliders and fields show them: the
// four throttles, then the icon's variable, each with its range.
std::vector<web::Control> ViewSession::controls() const {
  std::vector<web::Control> rows;
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    rows.push_back({simulator::throttle_lever(engine),
                    variable_label(engine - 1, simulator_icon_states_),
                    state_.throttles[engine - 1], limits::THROTTLE_MIN, limits::THROTTLE_MAX,
                    engine == engine_});
  }
  const int icon_high = std::max(1, simulator_icon_states_ - 1);
  rows.push_back({simulator::ICON_STATE,
                  variable_label(simulator::ENGINE_COUNT, simulator_icon_states_),
                  state_.icon_state, 0, static_cast<double>(icon_high), false});
  return rows;
}

void ViewSession::take_web_input() {
  if (!web_) {
    return;
  }
  for (const web::Input& input : web_->take_input()) {
    if (quitting_) {
      return;  // what came after a quit is not the session's
    }
    web_input(input);
  }
}

// As the panel window's mouse, the simulator window's sliders and fields,
// and the keys: the pointer readout follows a press and a drag too, since a
// touch has no hover before it.
void ViewSession::web_input(const web::Input& input) {
  switch (input.kind) {
    case web::Wire::press:
      pointer_at(input.x, input.y);
      press(input.x, input.y);
      break;
    case web::Wire::drag:
      pointer_at(input.x, input.y);
      drag(input.x, input.y);
      break;
    case web::Wire::release:
      release();
      break;
    case web::Wire::pointer:
      pointer_at(input.x, input.y);
      break;
    case web::Wire::leave:
      pointer_left();
      break;
    case web::Wire::set:
      slid(input.token, input.value);
      break;
    case web::Wire::set_text:
      set_typed(input.token, input.text);
      break;
    case web::Wire::key:
      if (const web::KeyName* name = web::key_name(input.key)) {
        key(name->windows_code);
      }
      break;
    case web::Wire::fit:
      fit(DisplaySize{input.x, input.y});
      break;
    case web::Wire::drawn:
      break;  // the server's own
  }
}

// A slider's move: a whole value within its range, as a trackbar gives one;
// nothing when it is where the variable stands already.
void ViewSession::slid(ID token, double value) {
  const std::vector<web::Control> rows = controls();
  const auto row = std::find_if(rows.begin(), rows.end(), [&](const web::Control& control) {
    return control.token == token;
  });
  if (row == rows.end() || !(value >= row->low && value <= row->high)) {
    return;
  }
  const int whole = static_cast<int>(std::lround(value));
  if (whole == value_of(token)) {
    return;
  }
  slider_moved(token, whole);
}

// The page asks for a size in the design's proportions; the window is made
// that size (its resize installs the gauge at it), or without windows the
// gauge is resized at once.
void ViewSession::fit(DisplaySize size) {
  size.width = std::clamp(size.width, 1, limits::DISPLAY_SIZE_MAX);
  size.height = std::clamp(size.height, 1, limits::DISPLAY_SIZE_MAX);
  if (settings_.windows) {
    panel_.resize_client(size);
  } else {
    resized(size);
  }
}

void ViewSession::pointer_left() {
  pointer_.reset();
  show_pointer(pointer_text());
}
