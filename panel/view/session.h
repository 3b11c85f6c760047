// `panel view`: the gauge live in a window, in a browser, or both. The
// session owns the two windows, the panel window (the gauge, the real
// mouse) and the simulator window (the variables at hand, the key events
// sent), the web server whose page shows both, the gauge's worker, and
// keeps the recording and the watch on the module file. Without windows
// (--web alone) it calls nothing of the window libraries.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/files/frame.h"
#include "panel/protocol/gauge_service.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/gauge_worker.h"
#include "panel/view/module_watch.h"
#include "panel/view/panel_window.h"
#include "panel/view/rates.h"
#include "panel/view/recorder.h"
#include "panel/view/simulator_window.h"
#include "panel/web/web_access.h"
#include "panel/web/web_server.h"

struct ViewSettings {
  std::string path;
  std::optional<std::string> gauge;
  std::optional<DisplaySize> size;
  std::string backdrop;
  double rate = limits::SIMULATOR_RATE;
  double call_limit = limits::CALL_LIMIT_DEFAULT;
  std::optional<double> run_limit;  // a reload's
  std::optional<std::string> record;
  std::string pictures = "out/view";  // F2's pictures and crash scripts
  std::optional<web::Listen> web;     // --web: the page served there
  bool windows = true;                // false for --web alone: no display needed
};

class ViewSession {
 public:
  // For the module to unload when the view quits, or a reload replaces it.
  static constexpr double QUIT_SECONDS = 2.0;
  // For a worker that flooded its channel: Esc quits within a second (its
  // answers drained for as long, then its unload).
  static constexpr double FLOODED_QUIT_SECONDS = 0.5;
  // For what was asked before the quit to be answered.
  static constexpr double DRAIN_SECONDS = 5.0;

  explicit ViewSession(ViewSettings settings);
  ~ViewSession();
  ViewSession(const ViewSession&) = delete;
  ViewSession& operator=(const ViewSession&) = delete;

  int run();  // the loop, to Esc (in a window or on the page), a closed window or Ctrl-C
  // Ends the workers and removes every private copy.
  void close();

  // From the windows; the page's input takes the same path.
  void press(int x, int y);
  void drag(int x, int y);
  void release();
  void pointer_at(int x, int y);
  HCURSOR cursor_at(int x, int y) const;
  void resized(DisplaySize size);
  void slider_moved(ID token, int value);  // a throttle's or the icon's
  void quit();
  void log(const std::string& line);

 private:
  // A refresh's turn: the answers taken, the next refresh asked for, a
  // long call shown, a rebuilt module reloaded.
  void tick();
  bool hand_at(int x, int y) const;  // the hand over a strip, the arrow elsewhere
  bool key(WPARAM key);              // true when the key is the view's
  // A key typed into a value field: Enter sets the value (or, refused,
  // puts back the one that stands), Esc leaves the field, both giving the
  // keys back to the view; Ctrl+A selects the field's text. True when the
  // key was the field's to take.
  bool field_key(HWND control, WPARAM key);
  // A value typed for a variable, as a field's Enter (the window's or the
  // page's) gives it: set, or refused on the message line when the variable
  // does not take it; true when set.
  bool set_typed(ID token, const std::string& text);
  // The running gauge's worker, or the one a reload is bringing up.
  struct Served {
    std::unique_ptr<GaugeWorker> worker;
    std::string copy;
    bool shown = false;  // it has drawn a frame
  };
  Served start(const std::string& copy, bool check_first, std::optional<DisplaySize> size);
  // run's steps.
  void start_gauge();
  void serve_web();
  void open_windows();
  void message_loop();
  int finish();
  // What the page sent, as the windows' input.
  void take_web_input();
  void web_input(const web::Input& input);
  void slid(ID token, double value);
  void fit(DisplaySize size);
  void pointer_left();
  std::vector<web::Control> controls() const;
  // What the view shows, in the windows and on the page.
  void present();
  void show_values();
  void show_selected();
  void show_line(StatusLine line, const std::string& text);
  void show_pointer(const std::string& text);
  void show_message(const std::string& text);
  void show_notice(const std::string& text);
  void show_legend(const std::string& text);
  void show_overlay();
  void send(const protocol::RequestRecord& request);
  void send_tick();
  // A step (Right, paused) asked and not yet taken, sent once the frame
  // before it has come.
  void take_step();
  void change_rate(bool faster);
  // The refresh timer at settings_.rate, from now.
  void start_refresh_timer();
  // The timer's wake: set for the next refresh, then the refresh.
  void refresh_due();
  void take_answers();
  void show_worker_text(GaugeWorker& worker);
  void apply(const protocol::GaugeState& state);
  void event_sent(const protocol::SentEvent& event);
  void set_variable(ID token, double value);
  void reload_now();
  void follow_reload();
  void gauge_ended(const std::string& problem);
  void write_picture();
  // A new file in the pictures folder (made when first needed), never one
  // that stands there; its path.
  std::string new_output(const std::string& stem, const std::string& extension, int& counter);
  void write_crash_script();
  void record_final_state();
  void place_simulator_window();
  void log_client_origin();
  // A problem on standard error and in the status line; with the log's
  // line for a reload that left the running gauge in place.
  void report_problem(const std::string& problem);
  void keep_running_gauge(const std::string& problem);
  void sample_rates(double seconds);
  void show_status();
  void show_reads_and_sends(double now);
  std::string pointer_text() const;
  void log_cursor();
  double value_of(ID token) const;
  const double* shown_value(ID token) const;

  ViewSettings settings_;
  ModuleWatch watch_;
  Served gauge_;
  Served candidate_;
  std::optional<std::string> ended_;  // why the running gauge's worker ended
  protocol::GaugeState state_;        // as last answered, with the variables as set since
  Frame frame_;
  std::optional<DisplaySize> pending_resize_;
  std::unique_ptr<Recorder> recorder_;  // always: the session kept as a script
  PanelWindow panel_{*this};            // created only when settings_.windows
  SimulatorWindow simulator_{*this};
  std::unique_ptr<web::Server> web_;  // with --web
  bool open_ = false;                 // the windows or the page are up
  std::string name_;
  int simulator_icon_states_ = 1;
  unsigned engine_ = 1;
  bool quitting_ = false;
  bool paused_ = false;
  int steps_asked_ = 0;  // Right while paused, waiting for the frame before
  std::optional<POINT> pointer_;
  std::string rectangle_logged_;
  bool legend_shown_ = false;
  bool overlay_ = false;
  std::string cursor_logged_;
  UINT32 help_shown_ = 0;
  int pictures_ = 0;
  int crashes_ = 0;
  int reloads_ = 0;
  std::string call_shown_;
  // What the gauge read and sent: each bound variable's reads and each key
  // event's count, with their rates.
  struct Sent {
    std::uint64_t count = 0;
    SINT32 last = 0;
    RateWindow rate;
  };
  std::map<ID, RateWindow> read_rates_;
  std::map<ID, Sent> sent_;
  std::size_t sends_listed_ = 0;
  double lists_shown_at_ = -1;
  // Refresh timing: when each frame arrived, and what each frame shown cost
  // from its request to its answer and to show it, in milliseconds.
  RateWindow tick_rate_;
  std::uint64_t frames_arrived_ = 0;
  double first_tick_ = 0;
  double last_tick_ = 0;
  LARGE_INTEGER tick_sent_{};
  std::vector<double> compose_ms_;
  std::vector<double> blit_ms_;
  LARGE_INTEGER frequency_{};
  // Each refresh is due a period after the one before on the performance
  // counter, the timer set for what is left of it, so that late wakes do not
  // add up (a window timer's whole milliseconds come late each time).
  HANDLE refresh_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr);
  LONGLONG refresh_at_ = 0;  // the counter's reading when the next is due
};
