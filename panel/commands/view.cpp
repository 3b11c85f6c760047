// `panel view FILE.gau`: the gauge live in a window, refreshed at the
// simulator's rate through the same host as render and play, with the
// simulator's variables in a second window, reload on rebuild and an
// optional recording of the session as a play script.
#include "panel/commands/view.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cmath>

#include "panel/commands/commands.h"
#include "panel/commands/options.h"
#include "panel/worker/work.h"
#include "panel/files/text.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/protocol/simulator_names.h"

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

// QueryPerformanceCounter counts ticks, so the difference is divided by the ticks per second: at
// 10,000,000 per second, 25,000 ticks give 2.5 ms.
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

// The list is taken by value, so sorting leaves the caller's samples in the order they were
// measured. An even count gives the upper of the two middle values: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) {
    return 0;
  }
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::string fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Refuses what render refuses, before any window opens.
std::unique_ptr<PanelHost> checked_host(const std::string& shown_path, const std::string& copy,
                                        const HostOptions& options) {
  try {
    auto host = std::make_unique<PanelHost>(copy, options);
    host->refuse_unservable(shown_path);
    return host;
  } catch (PanelError& error) {
    // The host is loaded from a temporary copy, so an error that names the copy is rethrown with
    // the path the user gave. Errors about other places keep their own.
    throw PanelError(error.where == copy ? shown_path : error.where, error.what());
  }
}

}  // namespace

// watch_ reads the path from settings_, not from the moved-from parameter, so settings_ has to be
// declared before watch_ in the class.
ViewSession::ViewSession(ViewSettings settings)
    : settings_(std::move(settings)), watch_(settings_.path, settings_.host.gauge) {
  QueryPerformanceFrequency(&frequency_);
  pe::inspect_module_file(settings_.path);  // refused as render refuses it, before any copy
  copy_ = watch_.copy();
  // If this throws, the session's destructor does not run, but watch_ is already built and its own
  // destructor deletes the copy.
  host_ = load(copy_);
  if (settings_.record) {
    recorder_ = std::make_unique<Recorder>(*settings_.record, settings_.path);
  }
}

ViewSession::~ViewSession() {
  host_.reset();  // kill, deinitialise and free before the copy goes
  if (!copy_.empty()) {
    watch_.discard(copy_);
  }
}

std::unique_ptr<PanelHost> ViewSession::load(const std::string& copy) {
  auto host = checked_host(settings_.path, copy, settings_.host);
  // The hook captures this session, so a host must not outlive it. Each host made here gets its
  // own hook.
  host->variables.on_event = [this](const KeyEventRecord& event) { event_sent(event); };
  return host;
}

void ViewSession::log(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  // Output to a pipe or file is otherwise held back in a buffer, and a reader would see the lines
  // late.
  std::fflush(stdout);
}

// Installs the gauge, composes a first frame so the windows open with a picture, then runs the
// message loop until quit. The result is 0 only if the gauge's module has left the process, and 1
// if it is still loaded or a reload left no host.
int ViewSession::run() {
  host_->install();
  const DisplaySize size = host_->elements.display_size();
  if (recorder_) {
    // The size goes into the script before the first refresh is counted, so a replay starts from
    // the same size.
    recorder_->size(size);
  }
  refresh();
  const std::string name = gauge_name(host_->gauge());
  panel_.create(name + " - panel view", size, POINT{20, 20});
  // The simulator window gets the largest image count among the gauge's icons, and 1 when there
  // are none.
  int icon_states = 1;
  for (ELEMENT_HEADER* element : host_->chain()) {
    if (element->element_type == ELEMENT_TYPE_ICON) {
      icon_states = std::max(icon_states, static_cast<int>(image_count(*element)));
    }
  }
  simulator_.create(name + " - simulator", POINT{0, 20}, icon_states);
  place_simulator_window();
  panel_.present(host_->elements.frame);
  ShowWindow(panel_.handle(), SW_SHOWNORMAL);
  ShowWindow(simulator_.handle(), SW_SHOWNORMAL);
  UpdateWindow(simulator_.handle());
  SetForegroundWindow(panel_.handle());
  SetFocus(panel_.handle());
  const POINT origin = panel_.client_origin();
  const DisplaySize client = panel_.client_size();
  log("view: " + name + " from " + settings_.path + ", " + std::to_string(client.width) + " x " +
      std::to_string(client.height) + " at " + number(settings_.rate) + " per second");
  log("client origin " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " size " +
      std::to_string(client.width) + " " + std::to_string(client.height));
  simulator_.show_values(host_->variables);
  // Each engine is logged once as a starting point; later, tick logs only the engines that
  // show_values returns.
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    log(simulator_.describe_slider(engine));
  }
  // Whole milliseconds, never below 1: a rate of 60 gives 16.67, rounded to 17, and 200 gives 5.
  const UINT period = static_cast<UINT>(std::max(1.0, std::round(1000.0 / settings_.rate)));
  SetTimer(panel_.handle(), REFRESH_TIMER, period, nullptr);

  MSG message{};
  // GetMessageA returns 0 for WM_QUIT and -1 on failure, and both end the loop. Keys are tried
  // before dispatch, so they work whichever of the two windows has the focus; a key that is taken
  // goes no further.
  while (!quitting_ && GetMessageA(&message, nullptr, 0, 0) > 0) {
    if ((message.message == WM_KEYDOWN || message.message == WM_SYSKEYDOWN) &&
        key(message.wParam)) {
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  KillTimer(panel_.handle(), REFRESH_TIMER);
  if (recorder_) {
    // This reads variables and levers from the host, so it must come before the reset below.
    record_final_state();
    recorder_->finish();
  }
  // Only a reload in which neither module loads leaves no host here, and the summary below needs
  // one.
  if (!host_) {
    return 1;
  }
  const std::size_t frames = compose_ms_.size();
  // The rate counts intervals, one fewer than the frames: 61 frames over 2 seconds are 30.0 per
  // second. The two time tests also keep a session with no ticks, or just one, from dividing by
  // zero.
  log("frames " + std::to_string(frames) + ", compose median " + fixed(median(compose_ms_), 2) +
      " ms, blit median " + fixed(median(blit_ms_), 2) + " ms, at " +
      std::to_string(host_->elements.display_size().width) + " x " +
      std::to_string(host_->elements.display_size().height) + ", " +
      fixed(first_tick_ > 0 && last_tick_ > first_tick_ ? (frames - 1) / (last_tick_ - first_tick_)
                                                        : 0,
            1) +
      " refreshes per second");
  host_.reset();
  // The module was loaded under the copy's path, so this lookup shows whether destroying the host
  // really freed it.
  if (GetModuleHandleA(copy_.c_str()) != nullptr) {
    log("quit: gauge killed, but the module is still loaded");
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
  if (!host_) {
    return;
  }
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    const ID token = simulator::throttle_lever(engine);
    recorder_->expect("var " + variable_word(token) + " " + number(host_->variables.get(token)));
  }
  if (reloads_ > 0) {
    return;
  }
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    // An engine for which the host reports no travel gets no line in the script.
    if (const auto travel = host_->lever_travel(engine)) {
      recorder_->expect("lever " + std::to_string(engine) + " " + fixed(*travel, 3));
    }
  }
}

void ViewSession::quit() {
  // WM_QUIT is handed out only after the other posted messages, so the flag ends the loop at once
  // and keeps tick from starting another frame.
  quitting_ = true;
  PostQuitMessage(0);
}

// One timed refresh: compose, show, update the simulator window, then look after reloading. The
// reload step stays last because finish_reload can replace host_ or leave it null, and everything
// before it uses the host.
void ViewSession::tick() {
  if (quitting_ || !host_) {
    return;
  }
  const LARGE_INTEGER start = now();
  tick_times_.push_back(static_cast<double>(start.QuadPart) / frequency_.QuadPart);
  last_tick_ = tick_times_.back();
  // Zero stands for no tick yet; the first time is kept for the rate in the closing summary.
  if (first_tick_ == 0) {
    first_tick_ = last_tick_;
  }
  // Keeps about the last two seconds for the rate in status, but at least two times, so that a
  // very slow view still has an interval to measure.
  while (tick_times_.size() > 2 && tick_times_.back() - tick_times_.front() > 2.0) {
    tick_times_.pop_front();
  }
  refresh();
  const LARGE_INTEGER composed = now();
  panel_.present(host_->elements.frame);
  const LARGE_INTEGER shown = now();
  compose_ms_.push_back(elapsed_ms(start, composed, frequency_));
  blit_ms_.push_back(elapsed_ms(composed, shown, frequency_));
  for (unsigned engine : simulator_.show_values(host_->variables)) {
    log(simulator_.describe_slider(engine));
  }
  simulator_.show_status(status());
  log_cursor();

  // While a check runs the file is not polled. A change made meanwhile is still found afterwards,
  // because watch_ compares with the stamp taken before the copy.
  if (watch_.checking()) {
    if (const auto verdict = watch_.poll_check()) {
      finish_reload(*verdict);
    }
  } else if (watch_.changed_and_settled()) {
    reload_now();
  }
}

// Every refresh the gauge sees is one the recording counts.
void ViewSession::refresh() {
  host_->refresh();
  if (recorder_) {
    recorder_->refreshed();
  }
}

std::string ViewSession::status() const {
  std::string text = "throttles";
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    text += " " + number(host_->variables.get(simulator::throttle_lever(engine)));
  }
  text += "; levers";
  for (unsigned engine = 1; engine <= simulator::ENGINE_COUNT; ++engine) {
    const auto travel = host_->lever_travel(engine);
    text += " " + (travel ? fixed(*travel, 2) : std::string("-"));
  }
  const DisplaySize size = host_->elements.display_size();
  double rate = 0;
  // As in the summary, intervals are counted: 5 times spread over 0.4 seconds give 10.0. A single
  // time has no interval and shows 0.
  if (tick_times_.size() > 1) {
    rate = (tick_times_.size() - 1) / (tick_times_.back() - tick_times_.front());
  }
  // tick adds to both timing lists together, so testing one for emptiness covers both.
  text += "\n" + std::to_string(size.width) + " x " + std::to_string(size.height) + ", " +
          fixed(rate, 1) + " refreshes per second, frame " +
          fixed(compose_ms_.empty() ? 0 : compose_ms_.back() + blit_ms_.back(), 1) +
          " ms; engine " + std::to_string(engine_);
  return text;
}

// Asks the system which cursor is on screen, not which one the gauge wanted, and logs it only when
// the shape changes.
void ViewSession::log_cursor() {
  CURSORINFO info{};
  info.cbSize = sizeof info;
  if (!GetCursorInfo(&info)) {
    return;
  }
  // Comparing handles works because LoadCursor returns the same shared handle for a system cursor
  // each time.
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

// The press is recorded before the gauge gets it, so an event it sets off comes after it in the
// script. drag and release keep the same order.
void ViewSession::press(int x, int y) {
  if (recorder_) {
    recorder_->press(x, y);
  }
  host_->mouse.press(x, y);
}

void ViewSession::drag(int x, int y) {
  if (recorder_) {
    recorder_->drag(x, y);
  }
  host_->mouse.drag(x, y);
}

void ViewSession::release() {
  if (recorder_) {
    recorder_->release();
  }
  host_->mouse.release();
}

HCURSOR ViewSession::cursor_at(int x, int y) const {
  return host_->mouse.cursor_at(x, y) == CURSOR_HAND ? hand_cursor() : arrow_cursor();
}

void ViewSession::pointer_at(int x, int y) {
  // Zero means no help here. Only a change is shown and logged, or each pointer movement would add
  // a line.
  const UINT32 help = host_->mouse.help_at(x, y);
  if (help != help_shown_) {
    help_shown_ = help;
    simulator_.show_message(help == 0 ? "" : "help " + hex(help));
    log("help " + (help == 0 ? std::string("none") : hex(help)) + " at " + std::to_string(x) + " " +
        std::to_string(y));
  }
}

// Does nothing without an installed host, as in the middle of a reload, or when the size is the
// one already shown, so such calls add no refresh to the recording.
void ViewSession::resized(DisplaySize size) {
  if (!host_ || !host_->installed()) {
    return;
  }
  const DisplaySize shown = host_->elements.display_size();
  if (size.width == shown.width && size.height == shown.height) {
    return;
  }
  host_->resize(size);
  // The script gets the size before the refresh made at that size, the order a replay has to
  // follow.
  if (recorder_) {
    recorder_->size(size);
  }
  refresh();
  panel_.present(host_->elements.frame);
  place_simulator_window();
  const POINT origin = panel_.client_origin();
  log("client origin " + std::to_string(origin.x) + " " + std::to_string(origin.y) + " size " +
      std::to_string(size.width) + " " + std::to_string(size.height));
}

// The simulator window stands beside the panel window, clear of it at any
// size, so neither hides the other.
void ViewSession::place_simulator_window() {
  RECT panel{};
  GetWindowRect(panel_.handle(), &panel);
  RECT simulator{};
  GetWindowRect(simulator_.handle(), &simulator);
  // With a panel whose right edge is at 640, the window moves to 660 and keeps its top. The flags
  // make the call ignore the zero size and null order, and leave the focus alone.
  SetWindowPos(simulator_.handle(), nullptr, panel.right + 20, simulator.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The keys, the sliders and the icon control all change variables through here, so each change
// reaches the store, the script and the log.
void ViewSession::set_variable(ID token, double value) {
  host_->variables.set(token, value);
  if (recorder_) {
    recorder_->set(token, value);
  }
  log("set " + simulator::describe_variable(token) + " " + number(value));
}

void ViewSession::slider_moved(unsigned engine, int value) {
  set_variable(simulator::throttle_lever(engine), value);
}

void ViewSession::icon_moved(int value) { set_variable(simulator::ICON_STATE, value); }

// Reached through the on_event hook of the host's variables. An event 255 with value 3 is logged
// as "event 0xFF 3".
void ViewSession::event_sent(const KeyEventRecord& event) {
  const std::string line = "event " + hex(event.event_id) + " " + std::to_string(event.value);
  log(line);
  if (recorder_) {
    recorder_->event(event.event_id, event.value);
  }
  simulator_.add_event(simulator::describe_event(event.event_id) + "  " +
                       std::to_string(event.value));
}

// Returns true when the key is used up, and run then does not dispatch it. The host is present
// here: the reload path that loses it calls quit, which ends the loop before another key is read.
bool ViewSession::key(WPARAM key) {
  const ID throttle = simulator::throttle_lever(engine_);
  const double value = host_->variables.get(throttle);
  switch (key) {
    case '1':
    case '2':
    case '3':
    case '4':
    case VK_NUMPAD1:
    case VK_NUMPAD2:
    case VK_NUMPAD3:
    case VK_NUMPAD4:
      // The digit keys start at 49 and the number pad's at 97, so one comparison tells them apart:
      // '3' gives 51 - 49 + 1 = 3, and 3 on the pad gives 99 - 97 + 1 = 3.
      engine_ = static_cast<unsigned>(key >= VK_NUMPAD1 ? key - VK_NUMPAD1 : key - '1') + 1;
      simulator_.show_selected(engine_);
      log("engine " + std::to_string(engine_));
      return true;
    case VK_UP:
      // A step is 256, cut off at the limit: 8076 becomes 8332 if the maximum allows it.
      set_variable(throttle, std::min(simulator::THROTTLE_MAX, value + 256));
      return true;
    case VK_DOWN:
      set_variable(throttle, std::max(simulator::THROTTLE_MIN, value - 256));
      return true;
    case VK_HOME:
      set_variable(throttle, simulator::THROTTLE_MAX);
      return true;
    case VK_END:
      set_variable(throttle, simulator::THROTTLE_MIN);
      return true;
    case VK_F2:
      write_picture();
      return true;
    case VK_F5:
      // watch_ holds one check process and one report at a time, so a second request is dropped
      // while a check runs.
      if (!watch_.checking()) {
        reload_now();
      }
      return true;
    case VK_ESCAPE:
      quit();
      return true;
    default:
      return false;
  }
}

void ViewSession::write_picture() {
  std::string name;
  // Names already on disk are skipped, so pictures from earlier sessions survive: with 1 and 2
  // present, the first one written is 3.
  do {
    name = "panel-view-" + std::to_string(++pictures_);
  } while (file_exists(name + ".png"));
  try {
    write_png(host_->elements.frame, name + ".png");
    simulator_.show_message("wrote " + name + ".png");
    log("wrote " + name + ".png");
    if (recorder_) {
      // Recorded only once the file is written, and without the extension.
      recorder_->snap(name);
    }
  } catch (const PanelError& error) {
    report_problem(error.where + ": " + error.what());
  }
}

void ViewSession::report_problem(const std::string& problem) {
  std::fprintf(stderr, "panel: %s\n", problem.c_str());
  simulator_.show_message(problem);
}

void ViewSession::keep_running_gauge(const std::string& problem) {
  log("reload: kept the running gauge: " + problem);
  report_problem(problem);
}

// Only starts the check, on a fresh copy. The running gauge stays until a later tick receives the
// verdict and calls finish_reload.
void ViewSession::reload_now() {
  try {
    watch_.start_check(watch_.copy());
    simulator_.show_message("checking " + settings_.path + " ...");
  } catch (const PanelError& error) {
    keep_running_gauge(error.where + ": " + error.what());
  }
}

void ViewSession::finish_reload(const ModuleWatch::Verdict& verdict) {
  const auto keep_old = [&](const std::string& problem) {
    watch_.discard(verdict.copy);
    keep_running_gauge(problem);
  };
  // A refused module never touches the running host; only its copy is deleted.
  if (!verdict.sound) {
    keep_old(verdict.problem);
    return;
  }
  // The variables are the simulator's and outlive the module; the gauge is
  // killed, the module deinitialised and freed, the new one installed at
  // the same size.
  const VariableStore variables = host_->variables;
  const DisplaySize size = host_->elements.display_size();
  // load builds the host from these settings, so the size the user dragged the window to has to be
  // stored first.
  settings_.host.size = size;
  host_.reset();
  std::string problem;
  try {
    host_ = load(verdict.copy);
  } catch (const PanelError& error) {
    problem = error.where + ": " + error.what();
  }
  if (!host_) {
    try {
      host_ = load(copy_);  // the old copy is still there, and was sound
    } catch (const PanelError& error) {
      log("reload: neither the new nor the old module loads: " + error.where + ": " + error.what());
      quit();
      return;
    }
  }
  // The values go in before install, so the gauge starts from the simulator's current state, not
  // from defaults.
  host_->variables = variables;
  // The assignment replaces the store that load had hooked, so the hook is set again before the
  // gauge can send anything.
  host_->variables.on_event = [this](const KeyEventRecord& event) { event_sent(event); };
  host_->install();
  refresh();
  panel_.present(host_->elements.frame);
  // A problem here means that the new module failed to load and the old copy is running again, so
  // copy_ and the reload count stay as they were.
  if (!problem.empty()) {
    keep_old(problem);
    return;
  }
  // The old copy was the fallback until now, so it is deleted only once the new gauge is running.
  watch_.discard(copy_);
  copy_ = verdict.copy;
  ++reloads_;
  if (recorder_) {
    recorder_->note("reloaded " + settings_.path);
  }
  const std::string line = "reload " + std::to_string(reloads_) + ": loaded " + settings_.path;
  log(line);
  simulator_.show_message(line);
}

int run_view(const Arguments& arguments) {
  // The log is followed line by line by terminals and tests: plain "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  ViewSettings settings;
  settings.path = arguments.positional[0];
  settings.host = host_options(arguments);
  if (arguments.has("--rate")) {
    const auto rate = parse_number(arguments.option("--rate"));
    // These limits give timer periods from 1000 ms down to 5 ms. Text that is not a number is
    // refused with the same message.
    if (!rate || *rate < 1 || *rate > 200) {
      throw PanelError("--rate \"" + arguments.option("--rate") + "\"",
                       "expected refreshes per second from 1 to 200");
    }
    settings.rate = *rate;
  }
  if (arguments.has("--record")) {
    settings.record = arguments.option("--record");
  }
  ViewSession session(std::move(settings));
  return session.run();
}
