// `panel view FILE.gau`: the gauge live in a window, refreshed at the
// simulator's rate by a worker that serves it through the same host as
// render and play, with the simulator's variables in a second window,
// reload on rebuild and an optional recording of the session as a play
// script. The windows are this process's: whatever the module does in its
// worker, they repaint, take keys and quit.
#include "panel/view/view.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "panel/commands/commands.h"
#include "panel/commands/view_keys.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/files/pe_file.h"
#include "panel/files/png.h"
#include "panel/files/text.h"
#include "panel/protocol/limits.h"
#include "panel/protocol/median.h"
#include "panel/protocol/options.h"
#include "panel/protocol/simulator_names.h"
#include "panel/supervisor/file_identity.h"
#include "panel/supervisor/supervisor.h"

namespace {

// The system's shared cursors, looked up once.
HCURSOR hand_cursor() {
  static const HCURSOR cursor = LoadCursor(nullptr, IDC_HAND);
  return cursor;
}
HCURSOR arrow_cursor() {
  static const HCURSOR cursor = LoadCursor(nullptr, IDC_ARROW);
  return cursor;
}

constexpr UINT_PTR REFRESH_TIMER = 1;

double elapsed_ms(const LARGE_INTEGER& from, const LARGE_INTEGER& to,
                  const LARGE_INTEGER& frequency) {
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

LARGE_INTEGER now() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return counter;
}

// A counter's reading in seconds, the time the rates are taken against.
double in_seconds(const LARGE_INTEGER& at, const LARGE_INTEGER& frequency) {
  return static_cast<double>(at.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

constexpr double QUIT_SECONDS = 2.0;  // for the module to unload when the view quits
constexpr double RATE_SECONDS = 2.0;  // the span rates are taken over
constexpr double LISTS_EVERY = 0.5;   // seconds between two showings of the lists' rates

}  // namespace

double per_second(double count, double seconds) { return seconds > 0 ? count / seconds : 0; }

void RateWindow::add(double seconds, double total) {
  if (!samples_.empty() && total < samples_.back().second) {
    samples_.clear();  // counted afresh: a reloaded module's worker
  }
  samples_.emplace_back(seconds, total);
  while (samples_.size() > 2 && samples_.back().first - samples_[1].first >= RATE_SECONDS) {
    samples_.pop_front();
  }
}

double RateWindow::per_second() const {
  if (samples_.size() < 2) {
    return 0;
  }
  return ::per_second(samples_.back().second - samples_.front().second,
                      samples_.back().first - samples_.front().first);
}

ViewSession::ViewSession(ViewSettings settings)
    : settings_(std::move(settings)), watch_(settings_.path) {
  QueryPerformanceFrequency(&frequency_);
  pe::inspect_module_file(settings_.path);  // refused as render refuses it, before any copy
  gauge_ = start(watch_.copy(), false, settings_.size);
  // Before any window: the module must load, and refusals read as render's.
  std::optional<protocol::GaugeLoaded> loaded;
  while (!loaded) {
    if (const auto& problem = gauge_.worker->poll()) {
      watch_.discard(gauge_.copy);
      throw PanelError("", *problem);
    }
    loaded = gauge_.worker->take_loaded();
    if (!loaded) {
      WaitForSingleObject(gauge_.worker->wake(), 20);
    }
  }
  name_ = loaded->name;
  state_.icon_state = 0;
  simulator_icon_states_ = loaded->icon_states;
  // The session is always kept as a script, so a crash brings its replay;
  // --record also writes it out as it goes.
  recorder_ = std::make_unique<Recorder>(settings_.record.value_or(""), settings_.path);
}

ViewSession::~ViewSession() { close(); }

void ViewSession::close() {
  candidate_.worker.reset();
  gauge_.worker.reset();
  watch_.discard_all();
}

ViewSession::Served ViewSession::start(const std::string& copy, bool check_first,
                                       std::optional<DisplaySize> size) {
  Served served;
  served.copy = copy;
  try {
    served.worker = std::make_unique<GaugeWorker>(GaugeStart{settings_.path, copy, settings_.gauge,
                                                             size, settings_.backdrop, check_first,
                                                             settings_.call_limit});
  } catch (...) {
    watch_.discard(copy);
    throw;
  }
  return served;
}

void ViewSession::log(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// Where the view keeps a variable it shows: a throttle or the icon's.
const double* ViewSession::shown_value(ID token) const {
  for (unsigned engine = 1; engine <= protocol::SHOWN_ENGINES; ++engine) {
    if (token == simulator::throttle_lever(engine)) {
      return &state_.throttles[engine - 1];
    }
  }
  return token == simulator::ICON_STATE ? &state_.icon_state : nullptr;
}

double ViewSession::value_of(ID token) const {
  const double* value = shown_value(token);
  return value != nullptr ? *value : 0;
}

void ViewSession::send(const protocol::RequestRecord& request) {
  if (gauge_.worker && !ended_) {
    gauge_.worker->send(request);
  }
}

// A refresh is counted as it is asked for: the worker takes the requests in
// order, so the recording's steps stand in the order the gauge saw them.
// The time it is asked is where the frame's compose time starts.
void ViewSession::send_tick() {
  if (gauge_.worker && !ended_) {
    QueryPerformanceCounter(&tick_sent_);
    gauge_.worker->send({protocol::Request::tick});
    recorder_->refreshed();
  }
}

int ViewSession::run() {
  // Install and the first refresh, waited for: nothing is on screen yet.
  send({protocol::Request::install});
  const auto wait_for = [&](const auto& done) {
    while (!ended_ && !done()) {
      take_answers();
      if (!done() && !ended_) {
        WaitForSingleObject(gauge_.worker->wake(), 20);
      }
    }
    if (ended_) {
      throw PanelError("", *ended_);
    }
  };
  wait_for([&] { return gauge_.worker->unanswered() == 0; });
  const DisplaySize size = state_.size;
  recorder_->size(size);
  send_tick();
  wait_for([&] { return gauge_.shown; });
  panel_.create(name_ + " - panel view", size, POINT{20, 20});
  simulator_.create(name_ + " - simulator", POINT{0, 20}, simulator_icon_states_);
  place_simulator_window();
  panel_.present(frame_);
  ShowWindow(panel_.handle(), SW_SHOWNORMAL);
  ShowWindow(simulator_.handle(), SW_SHOWNORMAL);
  UpdateWindow(simulator_.handle());
  SetForegroundWindow(panel_.handle());
  SetFocus(panel_.handle());
  const DisplaySize client = panel_.client_size();
  log("view: " + name_ + " from " + settings_.path + ", " + std::to_string(client.width) + " x " +
      std::to_string(client.height) + " at " + number(settings_.rate) + " per second");
  log_client_origin();
  simulator_.show_values(state_);
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    log(simulator_.describe_slider(engine));
  }
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    log(simulator_.describe_field(engine));
  }
  start_refresh_timer();

  const HANDLE interrupt = interrupt_signal();
  MSG message{};
  while (!quitting_) {
    HANDLE waits[3] = {interrupt, nullptr, nullptr};
    DWORD count = 1;
    if (gauge_.worker) waits[count++] = gauge_.worker->wake();
    if (candidate_.worker) waits[count++] = candidate_.worker->wake();
    const DWORD woke = MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) {
      quit();  // Ctrl-C quits as Esc does
      break;
    }
    take_answers();
    while (!quitting_ && PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quitting_ = true;
        break;
      }
      if (message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) {
        // Typing into a value field is the field's; the view's keys are not.
        if (simulator_.field(message.hwnd)) {
          if (field_key(message.hwnd, message.wParam)) {
            continue;
          }
        } else if (key(message.wParam)) {
          continue;
        }
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  KillTimer(panel_.handle(), REFRESH_TIMER);
  // A module stuck in a call does not hold the quit up: its worker is ended.
  if (gauge_.worker && !ended_) {
    if (const auto busy = gauge_.worker->busy_in()) {
      gauge_.worker.reset();
      gauge_ended(settings_.path + ": the module was still in " + busy->first + " after " +
                  fixed(busy->second, 1) + " s when the view quit");
    }
  }
  // What was asked is answered first, so the final state is the gauge's.
  const ULONGLONG drain_until = GetTickCount64() + 5000;
  while (gauge_.worker && !ended_ && gauge_.worker->unanswered() > 0 &&
         GetTickCount64() < drain_until) {
    WaitForSingleObject(gauge_.worker->wake(), 20);
    take_answers();
  }
  record_final_state();
  recorder_->finish();
  candidate_.worker.reset();
  const std::size_t frames = compose_ms_.size();
  log("frames " + std::to_string(frames) + ", compose median " + fixed(median(compose_ms_), 2) +
      " ms, blit median " + fixed(median(blit_ms_), 2) + " ms, at " +
      std::to_string(state_.size.width) + " x " + std::to_string(state_.size.height) + ", " +
      fixed(frames > 1 ? per_second(static_cast<double>(frames - 1), last_tick_ - first_tick_) : 0,
            1) +
      " refreshes per second");
  interrupt_handled();
  if (ended_ || !gauge_.worker) {
    log("quit: the gauge's worker had ended");
    return 2;
  }
  // Unloading is a call into the module like any other: it has the limit.
  const auto left = gauge_.worker->quit(settings_.call_limit + QUIT_SECONDS);
  gauge_.worker.reset();
  watch_.discard(gauge_.copy);
  if (left) {
    log("quit: gauge killed, but " + *left);
    report_problem(*left);
    return 1;
  }
  log("quit: gauge killed, module freed");
  return 0;
}

// The script ends with where the session left the throttles and the
// levers, so a replay checks the glide as well as the events. A reloaded
// module started its levers' histories afresh, which play cannot do, so
// after a reload only the throttles are checked.
void ViewSession::record_final_state() {
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    const ID token = simulator::throttle_lever(engine);
    recorder_->expect("var " + variable_word(token) + " " + number(value_of(token)));
  }
  if (reloads_ > 0 || ended_) {
    return;
  }
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    const double travel = state_.lever_travel[engine - 1];
    if (!std::isnan(travel)) {
      recorder_->expect("lever " + std::to_string(engine) + " " + fixed(travel, 3));
    }
  }
}

// Set again, the timer takes the new period.
void ViewSession::start_refresh_timer() {
  const UINT period = static_cast<UINT>(std::max(1.0, std::round(1000.0 / settings_.rate)));
  SetTimer(panel_.handle(), REFRESH_TIMER, period, nullptr);
}

void ViewSession::quit() {
  quitting_ = true;
  PostQuitMessage(0);
}

// Every answer the workers have given since the last look, in order.
void ViewSession::take_answers() {
  if (candidate_.worker) {
    follow_reload();
  }
  if (!gauge_.worker || ended_) {
    return;
  }
  for (const protocol::GaugeState& state : gauge_.worker->take_states()) {
    apply(state);
  }
  if (const auto& problem = gauge_.worker->poll()) {
    gauge_ended(*problem);
  }
}

void ViewSession::apply(const protocol::GaugeState& state) {
  // The variables as the worker has them, unless a set is on its way.
  const bool sets_pending = gauge_.worker->unanswered() > 0;
  const auto kept_throttles = std::to_array(state_.throttles);
  const double kept_icon_state = state_.icon_state;
  state_ = state;
  if (sets_pending) {
    std::copy(kept_throttles.begin(), kept_throttles.end(), state_.throttles);
    state_.icon_state = kept_icon_state;
    for (const protocol::SentEvent& event : state.events) {
      if (const auto engine = simulator::throttle_event_engine(event.event_id)) {
        state_.throttles[*engine - 1] = static_cast<double>(event.value);
      }
    }
  }
  for (const protocol::SentEvent& event : state.events) {
    event_sent(event);
  }
  if (state.answered != protocol::Request::tick) {
    return;
  }
  if (!gauge_.worker->frame_into(state, frame_)) {
    return;  // into the last frame's storage: no new picture's worth of memory a refresh
  }
  gauge_.shown = true;
  const LARGE_INTEGER arrived = now();
  last_tick_ = in_seconds(arrived, frequency_);
  if (first_tick_ == 0) {
    first_tick_ = last_tick_;
  }
  ++frames_arrived_;
  sample_rates(last_tick_);
  if (panel_.handle() == nullptr) {
    return;
  }
  if (overlay_) {
    panel_.show_overlay(&state_.areas);
  }
  panel_.present(frame_);
  const LARGE_INTEGER shown = now();
  compose_ms_.push_back(elapsed_ms(tick_sent_, arrived, frequency_));
  blit_ms_.push_back(elapsed_ms(arrived, shown, frequency_));
  for (unsigned engine : simulator_.show_values(state_)) {
    log(simulator_.describe_slider(engine));
  }
  show_status();
  show_reads_and_sends(last_tick_);
  log_cursor();
  if (pending_resize_) {
    const DisplaySize size = *pending_resize_;
    pending_resize_.reset();
    resized(size);
  }
}

void ViewSession::gauge_ended(const std::string& problem) {
  ended_ = problem;
  watch_.discard(gauge_.copy);
  log("gauge ended: " + problem);
  report_problem(problem);
  if (!quitting_) {
    write_crash_script();
  }
  if (panel_.handle() != nullptr) {
    panel_.show_problem(problem + "\n\nRebuild the module or press F5 to load it again.");
  }
}

// The running totals the rates are taken from, as they stand.
void ViewSession::sample_rates(double seconds) {
  tick_rate_.add(seconds, static_cast<double>(frames_arrived_));
  for (const protocol::VariableRead& variable : state_.bound) {
    read_rates_[variable.token].add(seconds, static_cast<double>(variable.reads));
  }
  for (auto& [event_id, sent] : sent_) {
    sent.rate.add(seconds, static_cast<double>(sent.count));
  }
}

void ViewSession::tick() {
  if (quitting_) {
    return;
  }
  take_answers();
  if (paused_ || ended_ || !state_.installed) {
    // No refresh comes: the rates fall as time goes on without one.
    const double seconds = in_seconds(now(), frequency_);
    sample_rates(seconds);
    show_status();
    show_reads_and_sends(seconds);
  }
  if (gauge_.worker && !ended_ && !paused_ && state_.installed &&
      gauge_.worker->frames_unanswered() == 0) {
    send_tick();
  }
  if (gauge_.worker && !ended_) {
    // A call that takes long shows on the status line while it lasts.
    const auto busy = gauge_.worker->busy_in();
    const std::string shown =
        busy ? "the module has been in " + busy->first + " for " + fixed(busy->second, 1) + " s"
             : "";
    if (shown != call_shown_) {
      if (call_shown_.empty()) {
        log("busy: " + shown);
      }
      call_shown_ = shown;
      simulator_.show_status(StatusLine::call, shown);
    }
  }
  if (candidate_.worker) {
    return;
  }
  if (watch_.changed_and_settled()) {
    reload_now();
  }
}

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

void ViewSession::log_cursor() {
  CURSORINFO info{};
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
    ScreenToClient(panel_.handle(), &at);
    log("cursor " + shape + " at " + std::to_string(at.x) + " " + std::to_string(at.y));
  }
}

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

HCURSOR ViewSession::cursor_at(int x, int y) const {
  return !ended_ && protocol::cursor_at(state_.areas, state_.registered, x, y) == CURSOR_HAND
             ? hand_cursor()
             : arrow_cursor();
}

void ViewSession::pointer_at(int x, int y) {
  pointer_ = POINT{x, y};
  const std::string text = pointer_text();
  // The place and the rectangle on lines of their own, so neither wraps.
  const std::size_t split = text.find("; ");
  simulator_.show_status(StatusLine::pointer, text.substr(0, split));
  simulator_.show_status(StatusLine::rectangle, text.substr(split + 2));
  // Logged when the rectangle under the pointer changes, not at every move.
  const std::string rectangle = text.substr(split);
  if (rectangle != rectangle_logged_) {
    rectangle_logged_ = rectangle;
    log(text);
  }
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
  if (gauge_.worker->frames_unanswered() > 0) {
    pending_resize_ = size;  // after the frame on its way
    return;
  }
  send({protocol::Request::resize, size.width, size.height});
  state_.size = size;
  recorder_->size(size);
  send_tick();
  place_simulator_window();
  log_client_origin();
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

void ViewSession::slider_moved(unsigned engine, int value) {
  set_variable(simulator::throttle_lever(engine), value);
}

void ViewSession::icon_moved(int value) { set_variable(simulator::ICON_STATE, value); }

void ViewSession::event_sent(const protocol::SentEvent& event) {
  log(simulator::sent_event(event.event_id, event.value));
  recorder_->event(event.event_id, event.value);
  const auto [at, first] = sent_.try_emplace(event.event_id);
  Sent& sent = at->second;
  if (first) {
    sent.rate.add(last_tick_, 0);  // none before the refresh it came in
  }
  ++sent.count;
  sent.last = event.value;
}

bool ViewSession::key(WPARAM code) {
  const ViewKey* key = view_key(static_cast<unsigned>(code));
  if (key == nullptr) {
    return false;
  }
  const ID throttle = simulator::throttle_lever(engine_);
  const double value = value_of(throttle);
  switch (key->action) {
    case ViewAction::pick_engine:
      engine_ = static_cast<unsigned>(code >= VK_NUMPAD1 ? code - VK_NUMPAD1 : code - '1') + 1;
      simulator_.show_selected(engine_);
      log("engine " + std::to_string(engine_));
      break;
    case ViewAction::throttle_up:
      set_variable(throttle, std::min(limits::THROTTLE_MAX, value + 256));
      break;
    case ViewAction::throttle_down:
      set_variable(throttle, std::max(limits::THROTTLE_MIN, value - 256));
      break;
    case ViewAction::throttle_max:
      set_variable(throttle, limits::THROTTLE_MAX);
      break;
    case ViewAction::throttle_min:
      set_variable(throttle, limits::THROTTLE_MIN);
      break;
    case ViewAction::pause:
      paused_ = !paused_;
      log(paused_ ? "paused" : "going on");
      simulator_.show_message(paused_ ? "paused: Right steps one refresh, Space goes on" : "");
      break;
    case ViewAction::step:
      if (paused_ && gauge_.worker && !ended_ && state_.installed &&
          gauge_.worker->frames_unanswered() == 0) {
        send_tick();
        log("step");
      }
      break;
    case ViewAction::faster:
    case ViewAction::slower:
      change_rate(key->action == ViewAction::faster);
      break;
    case ViewAction::kill:
      if (state_.installed && !ended_) {
        send({protocol::Request::kill});
        state_.installed = false;
        recorder_->kill();
        log("kill");
      }
      break;
    case ViewAction::install:
      if (gauge_.worker && !ended_) {
        send({protocol::Request::install});
        state_.installed = true;
        recorder_->install();
        log("install");
        send_tick();
      }
      break;
    case ViewAction::legend:
      legend_shown_ = !legend_shown_;
      simulator_.show_legend(legend_shown_ ? view_keys_text() : "");
      break;
    case ViewAction::picture:
      write_picture();
      break;
    case ViewAction::overlay:
      overlay_ = !overlay_;
      panel_.show_overlay(overlay_ ? &state_.areas : nullptr);
      log(overlay_ ? "mouse rectangles shown" : "mouse rectangles hidden");
      break;
    case ViewAction::reload:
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
  if (code == VK_ESCAPE) {
    quit();
    return true;
  }
  if (code != VK_RETURN) {
    return false;
  }
  const auto typed = simulator_.field(control);
  const ID token = typed->first;
  const auto value = parse_number(typed->second);
  const bool throttle = token != simulator::ICON_STATE;
  const double low = throttle ? limits::THROTTLE_MIN : -2147483648.0;
  const double high = throttle ? limits::THROTTLE_MAX : 2147483647.0;
  if (!value || *value < low || *value > high || (!throttle && *value != std::floor(*value))) {
    const std::string problem =
        simulator::describe_variable(token) + ": \"" + quoted_text(typed->second, 40) +
        "\" is not " +
        (throttle ? "a number from " + limits::throttle_range_text() : "a 32-bit integer") +
        "; not set";
    log("refused: " + problem);
    simulator_.show_message(problem);
    return true;
  }
  set_variable(token, *value);
  // The field keeps the focus, for the next value; it shows the one set.
  SetWindowTextA(control, number(*value).c_str());
  SendMessageA(control, EM_SETSEL, 0, -1);
  return true;
}

// The rates + and - step through: the simulator's 18 among them.
void ViewSession::change_rate(bool faster) {
  static constexpr double RATES[] = {1, 2, 5, 10, 18, 30, 60, 100, 200};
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
  start_refresh_timer();
  log("rate " + number(settings_.rate) + " per second");
  simulator_.show_message(number(settings_.rate) + " refreshes per second");
}

void ViewSession::write_picture() {
  if (frame_.width <= 0 || ended_) {
    return;
  }
  try {
    const std::string path = new_output("panel-view-", ".png", pictures_);
    write_png(frame_, path);
    simulator_.show_message("wrote " + path);
    log("wrote " + path);
    recorder_->snap("panel-view-" + std::to_string(pictures_));
  } catch (const PanelError& error) {
    report_problem(error.where + ": " + error.what());
  }
}

std::string ViewSession::new_output(const std::string& stem, const std::string& extension,
                                    int& counter) {
  const std::string& folder = settings_.pictures;
  std::string made;
  for (std::size_t at = 0; at != std::string::npos;) {
    at = folder.find_first_of("/\\", at + 1);
    made = folder.substr(0, at);
    if (!made.empty() && made.back() != ':') {
      CreateDirectoryW(wide_path(made).c_str(), nullptr);
    }
  }
  std::string path;
  do {
    path = folder + "/" + stem + std::to_string(++counter) + extension;
  } while (file_exists(path));
  return path;
}

// The session so far, as a script whose replay meets the same end.
void ViewSession::write_crash_script() {
  try {
    const std::string path = new_output("crash-", ".panel", crashes_);
    const std::string text = recorder_->text_so_far(path);
    write_file_atomically(path, std::vector<unsigned char>(text.begin(), text.end()));
    const std::string replay =
        "panel play " + settings_.path + " " + path + " -o " + path.substr(0, path.size() - 6);
    log("crash script: " + path + "; replay it with: " + replay);
    simulator_.show_message("the session so far is in " + path);
  } catch (const PanelError& error) {
    report_problem(error.where + ": " + error.what());
  }
}

void ViewSession::report_problem(const std::string& problem) {
  std::fprintf(stderr, "panel: %s\n", problem.c_str());
  std::fflush(stderr);
  simulator_.show_message(problem);
}

void ViewSession::keep_running_gauge(const std::string& problem) {
  log("reload: kept the running gauge: " + problem);
  report_problem(problem);
}

// A new worker on a fresh copy, checked first; it replaces the running
// gauge only once it has installed and drawn a frame.
void ViewSession::reload_now() {
  try {
    candidate_ = start(watch_.copy(), true, ended_ ? settings_.size : std::optional(state_.size));
    simulator_.show_message("checking " + settings_.path + " ...");
  } catch (const PanelError& error) {
    keep_running_gauge(error.where.empty() ? error.what() : error.where + ": " + error.what());
  }
}

void ViewSession::follow_reload() {
  GaugeWorker& worker = *candidate_.worker;
  const auto refuse = [&](std::string problem) {  // a copy: the worker holding it goes
    const std::string copy = candidate_.copy;
    candidate_.worker.reset();  // ended before its copy goes
    watch_.discard(copy);
    candidate_ = Served{};
    if (ended_) {
      log("reload: refused: " + problem);
      report_problem(problem);
    } else {
      keep_running_gauge(problem);
    }
  };
  if (const auto loaded = worker.take_loaded()) {
    if (!loaded->problems.empty()) {
      refuse(settings_.path + ": " + loaded->problems.front());
      return;
    }
    name_ = loaded->name;
    // The variables are the simulator's and outlive the module.
    for (unsigned engine = 1; engine <= protocol::SHOWN_ENGINES; ++engine) {
      protocol::RequestRecord set{protocol::Request::set};
      set.token = simulator::throttle_lever(engine);
      set.value = state_.throttles[engine - 1];
      worker.send(set);
    }
    protocol::RequestRecord icon{protocol::Request::set};
    icon.token = simulator::ICON_STATE;
    icon.value = state_.icon_state;
    worker.send(icon);
    worker.send({protocol::Request::install});
    worker.send({protocol::Request::tick});
    candidate_.installed = true;
  }
  std::optional<protocol::GaugeState> drawn;
  for (protocol::GaugeState& state : worker.take_states()) {
    if (state.answered == protocol::Request::tick && state.has_frame) {
      drawn = std::move(state);
    }
  }
  if (drawn) {
    auto frame = worker.frame_of(*drawn);
    if (!frame) {
      refuse(settings_.path + ": the new module drew no picture");
      return;
    }
    // The new gauge has drawn: the old one goes.
    if (gauge_.worker && !ended_) {
      gauge_.worker->quit(QUIT_SECONDS);
    }
    const std::string old_copy = gauge_.copy;
    gauge_.worker.reset();
    if (!old_copy.empty()) {
      watch_.discard(old_copy);
    }
    gauge_ = std::move(candidate_);
    candidate_ = Served{};
    gauge_.shown = true;
    ended_.reset();
    state_ = *drawn;
    frame_ = std::move(*frame);
    panel_.present(frame_);
    for (unsigned engine : simulator_.show_values(state_)) {
      log(simulator_.describe_slider(engine));
    }
    ++reloads_;
    recorder_->note("reloaded " + settings_.path);
    recorder_->refreshed();
    const std::string line = "reload " + std::to_string(reloads_) + ": loaded " + settings_.path;
    log(line);
    simulator_.show_message(line);
    return;
  }
  if (const auto& problem = worker.poll()) {
    refuse(*problem);
  }
}

int run_view(const Arguments& arguments) {
  ViewSettings settings;
  settings.path = arguments.positional[0];
  if (arguments.has("--gauge")) {
    settings.gauge = arguments.option("--gauge");
  }
  settings.size = size_argument(arguments);
  if (backdrop_argument(arguments)) {
    settings.backdrop = arguments.option("--backdrop");
  }
  if (arguments.has("--rate")) {
    const auto rate = parse_number(arguments.option("--rate"));
    if (!rate || *rate < 1 || *rate > 200) {
      throw PanelError("--rate \"" + arguments.option("--rate") + "\"",
                       "expected refreshes per second from 1 to 200");
    }
    settings.rate = *rate;
  }
  settings.call_limit = call_limit(arguments);
  if (arguments.has("--pictures")) {
    settings.pictures = arguments.option("--pictures");
    while (settings.pictures.size() > 1 &&
           (settings.pictures.back() == '/' || settings.pictures.back() == '\\')) {
      settings.pictures.pop_back();
    }
  }
  if (arguments.has("--record")) {
    settings.record = arguments.option("--record");
    const auto module = identify(settings.path);
    if (module && identify(*settings.record) == module) {
      throw PanelError(*settings.record, "is the module " + settings.path +
                                             " itself; the recording would overwrite it");
    }
  }
  ViewSession session(std::move(settings));
  const int status = session.run();
  session.close();
  // The windows go with the process's display connection, at once: Wine
  // waits up to two seconds a window for a window manager's answer when a
  // window is destroyed, and there may be none.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
