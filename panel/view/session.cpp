// The view's session: its start before any window, its loop to Esc, a
// closed window or Ctrl-C, and the gauge's answers as they come. The windows
// and the page are this process's: whatever the module does in its worker,
// they repaint, take keys and quit.
#include "panel/view/session.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "panel/files/median.h"
#include "panel/files/panel_error.h"
#include "panel/files/pe_file.h"
#include "panel/files/text.h"
#include "panel/simulator/simulator_names.h"
#include "panel/supervisor/supervisor.h"

namespace {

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

}  // namespace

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

ViewSession::~ViewSession() {
  close();
  if (refresh_timer_ != nullptr) {
    CloseHandle(refresh_timer_);
  }
}

void ViewSession::close() {
  web_.reset();  // its connections closed: nothing listens after it
  candidate_.worker.reset();
  gauge_.worker.reset();
  watch_.discard_all();
}

ViewSession::Served ViewSession::start(const std::string& copy, bool check_first,
                                       std::optional<DisplaySize> size) {
  Served served;
  served.copy = copy;
  try {
    // The limit is a reload's: the first load has the call limit alone.
    served.worker = std::make_unique<GaugeWorker>(
        GaugeStart{settings_.path, copy, settings_.gauge, size, settings_.backdrop, check_first,
                   settings_.call_limit, check_first ? settings_.run_limit : std::nullopt});
  } catch (...) {
    watch_.discard(copy);
    throw;
  }
  return served;
}

// Each line on standard output and in the page's log.
void ViewSession::log(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
  if (web_) {
    web_->log(line);
  }
}

// Where the view keeps a variable it shows: a throttle or the icon's.
const double* ViewSession::shown_value(ID token) const {
  if (const auto engine = simulator::throttle_lever_engine(token)) {
    return &state_.throttles[*engine - 1];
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
  start_gauge();
  if (settings_.web) {
    serve_web();  // before any window: an address that cannot be listened on is refused first
  }
  if (settings_.windows) {
    open_windows();
  }
  open_ = true;
  const DisplaySize shown = settings_.windows ? panel_.client_size() : state_.size;
  log("view: " + name_ + " from " + settings_.path + ", " + std::to_string(shown.width) + " x " +
      std::to_string(shown.height) + " at " + number(settings_.rate) + " per second");
  if (web_) {
    for (const std::string& url : web_->urls()) {
      log("web " + url);
    }
  }
  if (settings_.windows) {
    log_client_origin();
    simulator_.show_values(state_);
    for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
      log(simulator_.describe_slider(engine));
    }
    for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
      log(simulator_.describe_field(engine));
    }
  }
  if (web_) {
    present();
    show_values();
    show_status();
  }
  start_refresh_timer();
  message_loop();
  return finish();
}

// Install and the first refresh, waited for (nothing is shown yet).
void ViewSession::start_gauge() {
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
  recorder_->size(state_.size);
  send_tick();
  wait_for([&] { return gauge_.shown; });
}

// The windows with the first frame.
void ViewSession::open_windows() {
  panel_.create(name_ + " - panel view", state_.size, POINT{20, 20});
  simulator_.create(name_ + " - simulator", POINT{0, 20}, simulator_icon_states_);
  place_simulator_window();
  panel_.present(frame_);
  ShowWindow(panel_.handle(), SW_SHOWNORMAL);
  ShowWindow(simulator_.handle(), SW_SHOWNORMAL);
  UpdateWindow(simulator_.handle());
  SetForegroundWindow(panel_.handle());
  SetFocus(panel_.handle());
}

// The windows' messages, the page's input, the workers' answers and the
// refresh timer's wakes as they come, to Esc, a closed window or Ctrl-C.
void ViewSession::message_loop() {
  const HANDLE interrupt = interrupt_signal();
  MSG message{};
  while (!quitting_) {
    HANDLE waits[5] = {interrupt, refresh_timer_, nullptr, nullptr, nullptr};
    DWORD count = 2;
    if (gauge_.worker) waits[count++] = gauge_.worker->wake();
    if (candidate_.worker) waits[count++] = candidate_.worker->wake();
    if (web_) waits[count++] = web_->wake();
    const DWORD woke = settings_.windows
                           ? MsgWaitForMultipleObjects(count, waits, FALSE, INFINITE, QS_ALLINPUT)
                           : WaitForMultipleObjects(count, waits, FALSE, INFINITE);
    if (woke == WAIT_OBJECT_0) {
      quit();  // Ctrl-C quits as Esc does
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      refresh_due();
    }
    take_answers();
    take_web_input();
    if (!settings_.windows) {
      continue;
    }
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
}

// The quit: what was asked answered, the recording closed with where the
// session left the gauge, the frame cost logged, the module unloaded; the
// exit status.
int ViewSession::finish() {
  CancelWaitableTimer(refresh_timer_);
  // A module stuck in a call does not hold the quit up: its worker is ended.
  if (gauge_.worker && !ended_) {
    if (const auto busy = gauge_.worker->busy_in()) {
      gauge_.worker.reset();
      gauge_ended(settings_.path + ": the module was still in " + busy->first + " after " +
                  fixed(busy->second, 1) + " s when the view quit");
    }
  }
  // What was asked is answered first, so the final state is the gauge's.
  const double drain =
      gauge_.worker && gauge_.worker->flooded() ? FLOODED_QUIT_SECONDS : DRAIN_SECONDS;
  const ULONGLONG drain_until = GetTickCount64() + static_cast<ULONGLONG>(drain * 1000);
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
  if (web_) {
    // What the page cost: the pictures that changed, the frames that went
    // to the browsers for them, and how long after one went its page had drawn it.
    const web::FrameStatistics sent = web_->statistics();
    log("web pictures " + std::to_string(sent.pictures) + ", frames sent " +
        std::to_string(sent.sent) + " (" + std::to_string(sent.whole) + " whole, " +
        std::to_string(sent.bytes / 1024) + " KiB), drawn a median " +
        fixed(median(sent.drawn_ms), 1) + " ms after sent");
  }
  interrupt_handled();
  if (ended_ || !gauge_.worker) {
    log("quit: the gauge's worker had ended");
    return 2;
  }
  // Unloading is a call into the module like any other: it has the limit;
  // a worker that flooded the channel is given half a second at most.
  const auto left = gauge_.worker->quit(
      gauge_.worker->flooded() ? FLOODED_QUIT_SECONDS : settings_.call_limit + QUIT_SECONDS);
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

namespace {

// Sets `timer` for when the counter reads `at`: relative, in 100 ns.
void set_timer_for(HANDLE timer, LONGLONG at, const LARGE_INTEGER& frequency) {
  const LONGLONG left = std::max<LONGLONG>(0, at - now().QuadPart);
  LARGE_INTEGER due;
  due.QuadPart = -std::max<LONGLONG>(1, left * 10000000 / frequency.QuadPart);
  SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
}

// A refresh period at `rate` a second, in counts of the counter.
LONGLONG period_at(double rate, const LARGE_INTEGER& frequency) {
  return static_cast<LONGLONG>(static_cast<double>(frequency.QuadPart) / rate);
}

}  // namespace

// Set again, the timer takes the new period from now.
void ViewSession::start_refresh_timer() {
  refresh_at_ = now().QuadPart + period_at(settings_.rate, frequency_);
  set_timer_for(refresh_timer_, refresh_at_, frequency_);
}

void ViewSession::refresh_due() {
  const LONGLONG period = period_at(settings_.rate, frequency_);
  refresh_at_ += period;
  // Fallen behind by more than a period (the machine was busy): the
  // refreshes missed are not made up at once.
  if (refresh_at_ < now().QuadPart) {
    refresh_at_ = now().QuadPart + period;
  }
  set_timer_for(refresh_timer_, refresh_at_, frequency_);
  tick();
}

void ViewSession::quit() {
  quitting_ = true;
  if (settings_.windows) {
    PostQuitMessage(0);
  }
}

// Text the gauge's worker sent (a module's doing), escaped, on the log; what
// came past the rate, counted.
void ViewSession::show_worker_text(GaugeWorker& worker) {
  const GaugeWorker::Text text = worker.take_text_lines();
  for (const std::string& line : text.lines) {
    log("module: " + terminal_line(quoted_text(line, limits::MODULE_LINE_SHOWN)));
  }
  if (text.dropped > 0) {
    log("module: " + std::to_string(text.dropped) + " more of its lines dropped (more than " +
        std::to_string(limits::VIEW_NOTES_A_SECOND) + " a second)");
  }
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
  show_worker_text(*gauge_.worker);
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
  take_step();
  const LARGE_INTEGER arrived = now();
  last_tick_ = in_seconds(arrived, frequency_);
  ++frames_arrived_;
  sample_rates(last_tick_);
  if (!open_) {
    return;
  }
  // The rate kept is the timer's: from the first frame shown, not the one
  // drawn before the windows or the page were up.
  if (compose_ms_.empty()) {
    first_tick_ = last_tick_;
  }
  if (overlay_) {
    show_overlay();
  }
  present();
  const LARGE_INTEGER shown = now();
  compose_ms_.push_back(elapsed_ms(tick_sent_, arrived, frequency_));
  blit_ms_.push_back(elapsed_ms(arrived, shown, frequency_));
  show_values();
  show_status();
  show_reads_and_sends(last_tick_);
  if (settings_.windows) {
    log_cursor();
  }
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

void ViewSession::take_step() {
  if (steps_asked_ > 0 && paused_ && gauge_.worker && !ended_ && state_.installed &&
      gauge_.worker->frames_unanswered() == 0) {
    --steps_asked_;
    send_tick();
    log("step");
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
      show_line(StatusLine::call, shown);
    }
  }
  if (candidate_.worker) {
    return;
  }
  if (watch_.changed_and_settled()) {
    reload_now();
  }
}
