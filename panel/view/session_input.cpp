// What the view's windows and its page hand the session: the mouse on the
// gauge, the sliders and value fields, and the view's keys.
#include <algorithm>
#include <cmath>
#include <limits>

#include "panel/files/text.h"
#include "panel/language/options.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/view/session.h"
#include "panel/view/view_keys.h"

namespace {

// The system's shared cursors, looked up once.
HCURSOR hand_cursor() {
  // Windows owns these shared cursors, so they are never destroyed here. log_cursor compares the
  // cursor on screen with these same handles.
  static const HCURSOR cursor = LoadCursor(nullptr, IDC_HAND);
  return cursor;
}
HCURSOR arrow_cursor() {
  static const HCURSOR cursor = LoadCursor(nullptr, IDC_ARROW);
  return cursor;
}

}  // namespace

// Each mouse action goes both to the recorder and to the worker, with the same panel coordinates,
// so a replay of the script repeats what the gauge was sent.
void ViewSession::press(int x, int y) {
  recorder_->press(x, y);
  send({protocol::Request::press, x, y});
}

void ViewSession::drag(int x, int y) {
  recorder_->drag(x, y);
  send({protocol::Request::drag, x, y});
}

void ViewSession::release() {
  recorder_->release();
  send({protocol::Request::release});
}

// Works from the areas of the last state held, without asking the worker. Once the gauge has ended
// those areas no longer count, and every point gives the arrow.
bool ViewSession::hand_at(int x, int y) const {
  return !ended_ && protocol::cursor_at(state_.areas, state_.registered, x, y) == CURSOR_HAND;
}

HCURSOR ViewSession::cursor_at(int x, int y) const {
  return hand_at(x, y) ? hand_cursor() : arrow_cursor();
}

// Asks the system which cursor is really on screen, rather than trusting what cursor_at chose, and
// logs it only when the shape differs from the last one logged.
void ViewSession::log_cursor() {
  CURSORINFO info{};
  // GetCursorInfo fails unless the structure's size is filled in first.
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) {
    return;
  }
  const std::string shape = info.hCursor == hand_cursor()    ? "hand"
                            : info.hCursor == arrow_cursor() ? "arrow"
                                                             : "other";
  if (shape != cursor_logged_) {
    cursor_logged_ = shape;
    POINT at = info.ptScreenPos;
    // The system reports screen coordinates; the log gives them relative to the panel window's
    // client area.
    ScreenToClient(panel_.handle(), &at);
    log("cursor " + shape + " at " + std::to_string(at.x) + " " + std::to_string(at.y));
  }
}

void ViewSession::pointer_at(int x, int y) {
  pointer_ = POINT{x, y};
  const std::string text = pointer_text();
  show_pointer(text);
  if (web_) {
    web_->show_cursor(hand_at(x, y) ? "hand" : "arrow");
  }
  // Logged when the rectangle under the pointer changes, not at every move.
  const std::string rectangle = text.substr(text.find("; "));
  // Only the text from "; " on is compared, so a move that changes just the part before it logs
  // nothing.
  if (rectangle != rectangle_logged_) {
    rectangle_logged_ = rectangle;
    log(text);
  }
  // 0 stands for no help, and an ended gauge counts as that, so the first move after its end logs
  // "help none" if a help id was logged before.
  const UINT32 help = ended_ ? 0 : protocol::help_at(state_.areas, state_.registered, x, y);
  if (help != help_shown_) {
    help_shown_ = help;
    log("help " + (help == 0 ? std::string("none") : hex(help)) + " at " + std::to_string(x) + " " +
        std::to_string(y));
  }
}

void ViewSession::resized(DisplaySize size) {
  if (!gauge_.worker || ended_ || !state_.installed) {
    return;
  }
  if (size.width == state_.size.width && size.height == state_.size.height) {
    return;
  }
  // One size is held, not a queue: if 800 x 600 and then 900 x 700 arrive during the same frame,
  // the second overwrites the first.
  if (gauge_.worker->frames_unanswered() > 0) {
    pending_resize_ = size;  // after the frame on its way
    return;
  }
  send({protocol::Request::resize, size.width, size.height});
  // Taken over before the worker answers, so that the same size reported again stops at the
  // comparison above instead of being sent twice.
  state_.size = size;
  recorder_->size(size);
  // Must follow the resize request, so that the frame asked for is drawn at the new size.
  send_tick();
  if (settings_.windows) {
    place_simulator_window();
    log_client_origin();
  } else {
    log("size " + std::to_string(size.width) + " x " + std::to_string(size.height));
  }
}

// The value held in state_ changes at once, ahead of any answer from the worker. No range is
// checked here: key clamps its steps and set_typed refuses bad values before calling.
void ViewSession::set_variable(ID token, double value) {
  if (const double* shown = shown_value(token)) {
    *const_cast<double*>(shown) = value;  // a member of state_, not const
  }
  protocol::RequestRecord request{protocol::Request::set};
  request.token = token;
  request.value = value;
  send(request);
  recorder_->set(token, value);
  log("set " + simulator::describe_variable(token) + " " + number(value));
}

void ViewSession::slider_moved(ID token, int value) { set_variable(token, value); }

void ViewSession::event_sent(const protocol::SentEvent& event) {
  log(simulator::sent_event(event.event_id, event.value));
  recorder_->event(event.event_id, event.value);
  // try_emplace leaves an existing entry alone, so a repeated event keeps its count and rate.
  const auto [at, first] = sent_.try_emplace(event.event_id);
  Sent& sent = at->second;
  if (first) {
    sent.rate.add(last_tick_, 0);  // none before the refresh it came in
  }
  ++sent.count;
  sent.last = event.value;
}

// False only for a key missing from the view's table. A key that is in it counts as taken even
// when its action does nothing, such as kill with no gauge installed.
bool ViewSession::key(WPARAM code) {
  const ViewKey* key = view_key(static_cast<unsigned>(code));
  if (key == nullptr) {
    return false;
  }
  const ID throttle = simulator::throttle_lever(engine_);
  const double value = value_of(throttle);
  switch (key->action) {
    case ViewAction::pick_engine:
      // Digits lie below VK_NUMPAD1 in the key codes, so one comparison tells the two rows apart.
      // '3' gives 51 - 49 + 1 = 3, and numpad 3 gives 99 - 97 + 1 = 3.
      engine_ = static_cast<unsigned>(code >= VK_NUMPAD1 ? code - VK_NUMPAD1 : code - '1') + 1;
      show_selected();
      log("engine " + std::to_string(engine_));
      break;
    case ViewAction::throttle_up:
      set_variable(throttle, std::min(limits::THROTTLE_MAX, value + limits::THROTTLE_KEY_STEP));
      break;
    case ViewAction::throttle_down:
      set_variable(throttle, std::max(limits::THROTTLE_MIN, value - limits::THROTTLE_KEY_STEP));
      break;
    case ViewAction::throttle_max:
      set_variable(throttle, limits::THROTTLE_MAX);
      break;
    case ViewAction::throttle_min:
      set_variable(throttle, limits::THROTTLE_MIN);
      break;
    case ViewAction::pause:
      paused_ = !paused_;
      // Steps still waiting are dropped on pausing and on going on alike, so none is left over for
      // the next pause.
      steps_asked_ = 0;
      log(paused_ ? "paused" : "going on");
      show_message(paused_ ? "paused: Right steps one refresh, Space goes on" : "");
      break;
    case ViewAction::step:
      if (paused_ && gauge_.worker && !ended_ && state_.installed) {
        // A step asked while the last one's frame is on its way follows it.
        ++steps_asked_;
        take_step();
      }
      break;
    case ViewAction::faster:
    case ViewAction::slower:
      change_rate(key->action == ViewAction::faster);
      break;
    case ViewAction::kill:
      if (state_.installed && !ended_) {
        send({protocol::Request::kill});
        // Cleared without waiting for the answer: a second K, a step or a resize before then finds
        // no installed gauge and does nothing.
        state_.installed = false;
        recorder_->kill();
        log("kill");
        show_notice("The gauge is killed (K).\nPress I to install it again.");
      }
      break;
    case ViewAction::install:
      if (gauge_.worker && !ended_) {
        send({protocol::Request::install});
        state_.installed = true;
        recorder_->install();
        log("install");
        show_notice("");
        // Asks for a frame right after the install request, rather than leaving the first picture
        // to the next refresh.
        send_tick();
      }
      break;
    case ViewAction::legend:
      legend_shown_ = !legend_shown_;
      show_legend(legend_shown_ ? view_keys_text() : "");
      break;
    case ViewAction::picture:
      write_picture();
      break;
    case ViewAction::overlay:
      overlay_ = !overlay_;
      show_overlay();
      log(overlay_ ? "mouse rectangles shown" : "mouse rectangles hidden");
      break;
    case ViewAction::reload:
      // One reload at a time: while a candidate worker is being brought up, the key is ignored.
      if (!candidate_.worker) {
        reload_now();
      }
      break;
    case ViewAction::quit:
      quit();
      break;
  }
  return true;
}

bool ViewSession::field_key(HWND control, WPARAM code) {
  // The control must be one of the simulator window's value fields, as the result is used without
  // a check. It pairs the variable with the text typed so far.
  const auto typed = simulator_.field(control);
  const ID token = typed->first;
  // GetKeyState is negative while the key is held down.
  if (code == 'A' && GetKeyState(VK_CONTROL) < 0) {
    SimulatorWindow::select_all(control);
    return true;
  }
  if (code == VK_ESCAPE) {
    simulator_.leave_field(control, number(value_of(token)));
    return true;
  }
  if (code != VK_RETURN) {
    return false;
  }
  // Set or refused, the field shows the value that stands and gives the
  // keys back to the view.
  set_typed(token, typed->second);
  // Read after set_typed, so the field gets the new value when it was accepted and the old one
  // when it was refused.
  simulator_.leave_field(control, number(value_of(token)));
  return true;
}

bool ViewSession::set_typed(ID token, const std::string& text) {
  const auto value = parse_number(text);
  // Any token but the icon's is treated as a throttle, which may take a fraction. For the icon,
  // 2.5 is refused because its floor is 2.
  const bool throttle = token != simulator::ICON_STATE;
  const double low = throttle ? limits::THROTTLE_MIN : std::numeric_limits<SINT32>::min();
  const double high = throttle ? limits::THROTTLE_MAX : std::numeric_limits<SINT32>::max();
  if (!value || *value < low || *value > high || (!throttle && *value != std::floor(*value))) {
    // The text may be a browser's: escaped for the terminal as well.
    const std::string problem =
        simulator::describe_variable(token) + ": \"" + terminal_text(quoted_text(text, 40)) +
        "\" is not " +
        (throttle ? "a number from " + limits::throttle_range_text() : "a 32-bit integer") +
        "; not set";
    log("refused: " + problem);
    show_message(problem);
    return false;
  }
  set_variable(token, *value);
  return true;
}

// The rates + and - step through, from the least to the most: the
// simulator's among them.
void ViewSession::change_rate(bool faster) {
  // Must stay in ascending order: faster stops at the first rate above the current one, slower
  // keeps the last one below it. A rate between two entries moves to its neighbour, so 45 goes to
  // 60 or to 30.
  static constexpr double RATES[] = {
      limits::VIEW_RATE_MIN, 2, 5, 10, limits::SIMULATOR_RATE, 30, 60, 100, limits::VIEW_RATE_MAX};
  // Stays as it is when no entry lies beyond it, which holds the rate at either end of the table.
  double next = settings_.rate;
  if (faster) {
    for (const double rate : RATES) {
      if (rate > settings_.rate) {
        next = rate;
        break;
      }
    }
  } else {
    for (const double rate : RATES) {
      if (rate < settings_.rate) {
        next = rate;
      }
    }
  }
  settings_.rate = next;
  // The timer runs on the old period until it is started again with the new rate.
  start_refresh_timer();
  log("rate " + number(settings_.rate) + " per second");
  show_message(number(settings_.rate) + " refreshes per second");
}
