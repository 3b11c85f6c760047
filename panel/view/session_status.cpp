// What the view shows, in its windows and on its page: the status and the
// lists, the frame, the values and the messages; and the windows' places.
#include <cmath>

#include "panel/files/text.h"
#include "panel/simulator/simulator_names.h"
#include "panel/view/session.h"

namespace {

constexpr double LISTS_EVERY = 0.5;  // seconds between two showings of the lists' rates

}  // namespace

// Where the pointer is, in displayed and in design pixels, and the
// innermost mouse rectangle under it: what a press or drag line needs.
std::string ViewSession::pointer_text() const {
  if (!pointer_) {
    return "pointer: outside the gauge";
  }
  const int x = pointer_->x, y = pointer_->y;
  std::string text = "pointer " + std::to_string(x) + "," + std::to_string(y);
  if (state_.design.x > 0 && state_.design.y > 0 && state_.size.width > 0 &&
      state_.size.height > 0) {
    text += " = design " + fixed(x * static_cast<double>(state_.design.x) / state_.size.width, 1) +
            "," + fixed(y * static_cast<double>(state_.design.y) / state_.size.height, 1);
  }
  const protocol::MouseArea* under = protocol::area_at(state_.areas, x, y);
  if (under == nullptr) {
    return text + "; no rectangle";
  }
  text += "; rect " + std::to_string(under->number) + ", " +
          (under->cursor == CURSOR_HAND   ? std::string("hand")
           : under->cursor == CURSOR_NONE ? std::string("no cursor")
                                          : "cursor " + std::to_string(under->cursor));
  if (under->help_id != 0) {
    text += ", help " + hex(under->help_id);
  }
  return text;
}

// The status, a field a line, each sized for its longest text at any
// displayed size (see the simulator window).
void ViewSession::show_status() {
  std::string throttles = "throttles";
  std::string levers = "levers (design pixels)";
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    throttles += "  " + fixed(state_.throttles[engine - 1], 0);
    const double travel = state_.lever_travel[engine - 1];
    levers += "  " + (std::isnan(travel) ? std::string("-") : fixed(travel, 2));
  }
  show_line(StatusLine::throttles, throttles);
  show_line(StatusLine::levers, levers);
  std::string size =
      "size " + std::to_string(state_.size.width) + " x " + std::to_string(state_.size.height);
  if (state_.design.x > 0) {
    size += ", " + fixed(static_cast<double>(state_.size.width) / state_.design.x, 2) +
            " x the design size";
  }
  show_line(StatusLine::size, size);
  show_line(StatusLine::rate,
            (paused_ ? std::string("paused")
                     : fixed(tick_rate_.per_second(), 1) + " refreshes per second") +
                " (asked " + number(settings_.rate) + "), frame " +
                fixed(compose_ms_.empty() ? 0 : compose_ms_.back() + blit_ms_.back(), 1) + " ms");
  show_line(StatusLine::engine,
            "keys move engine " + std::to_string(engine_) + " (1 to 4 pick, F1 lists the keys)");
}

// The lists' rates change every refresh; they are shown twice a second,
// and at once when the gauge sent an event not listed yet.
void ViewSession::show_reads_and_sends(double now) {
  if (now - lists_shown_at_ < LISTS_EVERY && sent_.size() == sends_listed_) {
    return;
  }
  lists_shown_at_ = now;
  sends_listed_ = sent_.size();
  std::vector<std::string> reads;
  for (const protocol::VariableRead& variable : state_.bound) {
    const double* shown = shown_value(variable.token);
    reads.push_back(simulator::describe_variable(variable.token) + "\t" +
                    number(shown != nullptr ? *shown : variable.value) + "\t" +
                    fixed(read_rates_[variable.token].per_second(), 1) + " per second");
  }
  if (settings_.windows) {
    simulator_.show_reads(reads);
  }
  if (web_) {
    web_->show_reads(reads);
  }
  std::vector<std::string> sends;
  for (const auto& [event_id, sent] : sent_) {
    sends.push_back(simulator::describe_event(event_id) + "\t" + std::to_string(sent.last) + "\t" +
                    std::to_string(sent.count) + "\t" + fixed(sent.rate.per_second(), 1) +
                    " per second");
  }
  if (settings_.windows) {
    simulator_.show_sends(sends);
  }
  if (web_) {
    web_->show_sends(sends);
  }
}

void ViewSession::log_client_origin() {
  const POINT origin = panel_.client_origin();
  const DisplaySize client = panel_.client_size();
  log("client origin " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " size " +
      std::to_string(client.width) + " " + std::to_string(client.height));
}

// The simulator window stands beside the panel window, clear of it at any
// size, so neither hides the other.
void ViewSession::place_simulator_window() {
  RECT panel{};
  GetWindowRect(panel_.handle(), &panel);
  RECT simulator{};
  GetWindowRect(simulator_.handle(), &simulator);
  SetWindowPos(simulator_.handle(), nullptr, panel.right + 20, simulator.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ViewSession::present() {
  if (settings_.windows) {
    panel_.present(frame_);
  }
  if (web_) {
    web_->show_frame(frame_.width, frame_.height, frame_.pixels.data());
  }
}

// The sliders and fields follow the variables; in the window each slider
// that moved is logged with its place.
void ViewSession::show_values() {
  if (settings_.windows) {
    for (unsigned engine : simulator_.show_values(state_)) {
      log(simulator_.describe_slider(engine));
    }
  }
  if (web_) {
    web_->show_controls(controls());
  }
}

void ViewSession::show_selected() {
  if (settings_.windows) {
    simulator_.show_selected(engine_);
  }
  if (web_) {
    web_->show_controls(controls());
  }
}

void ViewSession::show_line(StatusLine line, const std::string& text) {
  if (settings_.windows) {
    simulator_.show_status(line, text);
  }
  if (web_) {
    web_->show_status(static_cast<std::size_t>(line), text);
  }
}

// The pointer readout: its place and the rectangle under it on lines of
// their own, so neither wraps.
void ViewSession::show_pointer(const std::string& text) {
  const std::size_t split = text.find("; ");
  const std::string place = text.substr(0, split);
  const std::string rectangle = split == std::string::npos ? "" : text.substr(split + 2);
  if (settings_.windows) {
    simulator_.show_status(StatusLine::pointer, place);
    simulator_.show_status(StatusLine::rectangle, rectangle);
  }
  if (web_) {
    web_->show_pointer(place, rectangle);
  }
}

// Over the gauge in the panel window until cleared; on the page, as its
// message line.
void ViewSession::show_notice(const std::string& text) {
  if (settings_.windows) {
    panel_.show_notice(text);
  }
  if (web_ && !text.empty()) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    web_->show_message(line);
  }
}

void ViewSession::show_message(const std::string& text) {
  if (settings_.windows) {
    simulator_.show_message(text);
  }
  if (web_) {
    web_->show_message(text);
  }
}

void ViewSession::show_legend(const std::string& text) {
  if (settings_.windows) {
    simulator_.show_legend(text);
  }
  if (web_) {
    web_->show_legend(text);
  }
}

// The mouse rectangles over the gauge while F3 has them on; never in a frame.
void ViewSession::show_overlay() {
  const std::vector<protocol::MouseArea>* areas = overlay_ ? &state_.areas : nullptr;
  if (settings_.windows) {
    panel_.show_overlay(areas);
  }
  if (web_) {
    web_->show_overlay(areas);
  }
}
