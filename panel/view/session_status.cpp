// The simulator window's status and lists, and the windows' places.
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
  simulator_.show_status(StatusLine::throttles, throttles);
  simulator_.show_status(StatusLine::levers, levers);
  std::string size =
      "size " + std::to_string(state_.size.width) + " x " + std::to_string(state_.size.height);
  if (state_.design.x > 0) {
    size += ", " + fixed(static_cast<double>(state_.size.width) / state_.design.x, 2) +
            " x the design size";
  }
  simulator_.show_status(StatusLine::size, size);
  simulator_.show_status(
      StatusLine::rate,
      (paused_ ? std::string("paused")
               : fixed(tick_rate_.per_second(), 1) + " refreshes per second") +
          " (asked " + number(settings_.rate) + "), frame " +
          fixed(compose_ms_.empty() ? 0 : compose_ms_.back() + blit_ms_.back(), 1) + " ms");
  simulator_.show_status(StatusLine::engine, "keys move engine " + std::to_string(engine_) +
                                                 " (1 to 4 pick, F1 lists the keys)");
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
  simulator_.show_reads(reads);
  std::vector<std::string> sends;
  for (const auto& [event_id, sent] : sent_) {
    sends.push_back(simulator::describe_event(event_id) + "\t" + std::to_string(sent.last) + "\t" +
                    std::to_string(sent.count) + "\t" + fixed(sent.rate.per_second(), 1) +
                    " per second");
  }
  simulator_.show_sends(sends);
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
