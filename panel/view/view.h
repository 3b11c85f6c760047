// `panel view`: the gauge live in a window. The session owns the host and
// the two windows, the panel window (the gauge, the real mouse) and the
// simulator window (the variables at hand, the key events sent), and keeps
// the recording and the watch on the module file.
#pragma once

#include <windows.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/files/frame.h"
#include "panel/protocol/gauge_service.h"
#include "panel/simulator/limits.h"
#include "panel/supervisor/gauge_worker.h"

class ViewSession;

// A variable as a recorded script names it: by its name where it has one.
std::string variable_word(ID token);

// `target` as a path from the folder that holds `file` ("../gau/x.gau"),
// with forward slashes; as given when it is on another drive.
std::string path_from_folder_of(const std::string& file, const std::string& target);

// A count per second from two running totals `seconds` apart; 0 when no
// time has passed.
double per_second(double count, double seconds);

// A running total's rate over the last two seconds of its samples.
class RateWindow {
 public:
  void add(double seconds, double total);
  double per_second() const;

 private:
  std::deque<std::pair<double, double>> samples_;
};

// A window object: its window procedure finds it in the window's user
// data, put there at WM_NCCREATE, and hands it every message from then on.
class WindowObject {
 public:
  WindowObject() = default;
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

 protected:
  virtual ~WindowObject() = default;
  virtual LRESULT handle_message(UINT message, WPARAM w, LPARAM l) = 0;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  // Registers the class and makes the window with a client area of `size`;
  // false when no window can be made.
  bool create_window(const char* class_name, const std::string& title, DWORD style,
                     DisplaySize size, POINT place, HCURSOR cursor, HBRUSH background);

  HWND window_ = nullptr;
};

// The window whose client area is the gauge at its displayed size.
class PanelWindow final : public WindowObject {
 public:
  explicit PanelWindow(ViewSession& session) : session_(session) {}
  ~PanelWindow() override;

  // Throws PanelError when no window can be made (no display).
  void create(const std::string& title, DisplaySize size, POINT place);
  HWND handle() const { return window_; }
  // Takes the frame into the window's own buffer and repaints now.
  void present(const Frame& frame);
  // A problem shown over the gauge until the next frame (a worker ended).
  void show_problem(const std::string& text);
  // The mouse rectangles drawn over the gauge on the window; none: off.
  void show_overlay(const std::vector<protocol::MouseArea>* areas);
  POINT client_origin() const;
  DisplaySize client_size() const;

 private:
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l) override;
  void paint();
  void paint_overlay(HDC dc);

  ViewSession& session_;
  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, rows from the top
  std::string problem_;
  std::vector<protocol::MouseArea> overlay_;
  HFONT overlay_font_ = nullptr;
  bool overlay_shown_ = false;
  bool pressed_ = false;
};

// The status's fixed fields, a line each.
enum class StatusLine { throttles, levers, size, rate, engine, call, pointer, rectangle };
inline constexpr std::size_t STATUS_LINES = 8;

// The simulator's side: a slider and a value field per engine's throttle
// lever position and for the icon's variable, the variables the gauge reads
// and the key events it sent, the status and a line for messages.
class SimulatorWindow final : public WindowObject {
 public:
  explicit SimulatorWindow(ViewSession& session) : session_(session) {}
  ~SimulatorWindow() override;

  void create(const std::string& title, POINT place, int icon_states);
  HWND handle() const { return window_; }
  // Moves the sliders to the store's values without reporting a change;
  // returns the engines whose slider moved.
  std::vector<unsigned> show_values(const protocol::GaugeState& state);
  void show_selected(unsigned engine);
  void show_status(StatusLine line, const std::string& text);
  void show_message(const std::string& text);
  // The rows of the variables read and of the key events sent; columns
  // apart by tabs.
  void show_reads(const std::vector<std::string>& rows);
  void show_sends(const std::vector<std::string>& rows);
  // The keys' list over the lists and the status, or those again when empty.
  void show_legend(const std::string& text);
  // A slider's place on the screen, for the log: its channel and its thumb.
  std::string describe_slider(unsigned engine) const;
  // The variable a value field sets, and the text typed into it.
  std::optional<std::pair<ID, std::string>> field(HWND control) const;
  std::string describe_field(unsigned engine) const;

 private:
  // A variable at hand: the four throttles, then the icon's variable.
  struct Row {
    ID token = 0;
    HWND label = nullptr;
    HWND slider = nullptr;
    HWND value = nullptr;
    int shown = INT_MIN;  // none at first, so the first refresh sets it
  };
  static constexpr std::size_t ROWS = simulator::ENGINE_COUNT + 1;

  LRESULT handle_message(UINT message, WPARAM w, LPARAM l) override;
  // Sets a control's text when it differs; true when it did.
  bool set_text(HWND control, const std::string& text);
  void show_rows(HWND list, std::vector<std::string>& shown, const std::vector<std::string>& rows,
                 const char* name);
  // With PANEL_VIEW_REPORT_CONTROLS set (the view's tests), each status
  // line's text is measured against its control on standard output.
  void report_fit(const char* name, HWND control, const std::string& text);
  void show_row_value(Row& row, int value);

  ViewSession& session_;
  Row rows_[ROWS]{};
  HWND reads_ = nullptr;
  HWND sends_ = nullptr;
  std::vector<std::string> reads_shown_;
  std::vector<std::string> sends_shown_;
  HWND status_[STATUS_LINES]{};
  HWND message_ = nullptr;
  HWND legend_ = nullptr;
  std::vector<HWND> covered_by_legend_;
  HFONT font_ = nullptr;
  unsigned selected_ = 0;
  bool report_controls_ = false;
};

// The session as a play script, written while it runs: refreshes are
// counted and written as one `update N` before the next step.
class Recorder {
 public:
  // Opens the script (none for an empty path: the session is then kept in
  // memory only); throws PanelError when it cannot be written.
  Recorder(const std::string& path, std::string module);
  // The script up to now, whole, to be written at `script`: what a replay
  // of the session so far runs.
  std::string text_so_far(const std::string& script);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  void refreshed() { ++updates_; }
  void size(DisplaySize size);
  void set(ID token, double value);
  void press(int x, int y);
  void drag(int x, int y);
  void release();
  void event(ID event_id, SINT32 value);
  void snap(const std::string& name);
  void kill();
  void install();
  void expect(const std::string& what);  // `expect WHAT`
  void note(const std::string& text);
  void finish();

 private:
  void step(const std::string& line);
  // The set and updates held back first, so the script keeps the order.
  void step_after_pending(const std::string& line);
  void flush_pending();
  std::string opening_for(const std::string& script) const;

  std::string module_;
  std::FILE* file_ = nullptr;
  std::string kept_;
  long long updates_ = 0;
  std::optional<std::pair<ID, double>> pending_set_;  // slider moves, one per refresh
};

// The module file as the view watches it: each load is from a private copy,
// so the build can overwrite the file while the copy is loaded.
class ModuleWatch {
 public:
  explicit ModuleWatch(std::string source);
  ~ModuleWatch();  // removes every copy it made
  ModuleWatch(const ModuleWatch&) = delete;
  ModuleWatch& operator=(const ModuleWatch&) = delete;

  // A fresh private copy of the file; throws PanelError.
  std::string copy();
  void discard(const std::string& copy);
  void discard_all();

  // Polled each refresh: true once the file has changed and then stood
  // still long enough to be read whole.
  bool changed_and_settled();

 private:
  struct Stamp {
    bool present = false;
    ULONGLONG size = 0;
    FILETIME written{};
    bool operator==(const Stamp& other) const;
  };
  Stamp stamp() const;
  void remove_orphaned_copies() const;

  std::string source_;
  std::wstring source_path_;  // as the wide-character calls take it, made once
  std::string folder_;
  unsigned copies_ = 0;
  std::vector<std::string> made_;
  Stamp loaded_;
  std::optional<Stamp> moving_;
  ULONGLONG moving_since_ = 0;
};

struct ViewSettings {
  std::string path;
  std::optional<std::string> gauge;
  std::optional<DisplaySize> size;
  std::string backdrop;
  double rate = limits::SIMULATOR_RATE;
  double call_limit = limits::CALL_LIMIT_DEFAULT;
  std::optional<std::string> record;
  std::string pictures = "out/view";  // F2's pictures and crash scripts
};

class ViewSession {
 public:
  explicit ViewSession(ViewSettings settings);
  ~ViewSession();
  ViewSession(const ViewSession&) = delete;
  ViewSession& operator=(const ViewSession&) = delete;

  int run();  // the message loop, to Esc, a closed window or Ctrl-C
  // Ends the workers and removes every private copy.
  void close();

  // From the windows.
  void tick();
  void press(int x, int y);
  void drag(int x, int y);
  void release();
  void pointer_at(int x, int y);
  HCURSOR cursor_at(int x, int y) const;
  void resized(DisplaySize size);
  void slider_moved(unsigned engine, int value);
  void icon_moved(int value);
  bool key(WPARAM key);  // true when the key is the view's
  // A key typed into a value field: Enter sets the value, Esc quits; true
  // when the key was the field's to take.
  bool field_key(HWND control, WPARAM key);
  void quit();
  void log(const std::string& line);

 private:
  // The running gauge's worker, or the one a reload is bringing up.
  struct Served {
    std::unique_ptr<GaugeWorker> worker;
    std::string copy;
    bool installed = false;  // its install was sent
    bool shown = false;      // it has drawn a frame
  };
  Served start(const std::string& copy, bool check_first, std::optional<DisplaySize> size);
  void send(const protocol::RequestRecord& request);
  void send_tick();
  void change_rate(bool faster);
  // The refresh timer at settings_.rate.
  void start_refresh_timer();
  void take_answers();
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
  PanelWindow panel_{*this};
  SimulatorWindow simulator_{*this};
  std::string name_;
  int simulator_icon_states_ = 1;
  unsigned engine_ = 1;
  bool quitting_ = false;
  bool paused_ = false;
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
  // Refresh timing: when each frame arrived, and what a frame cost from its
  // request to its answer and to show it, in milliseconds.
  RateWindow tick_rate_;
  std::uint64_t frames_arrived_ = 0;
  double first_tick_ = 0;
  double last_tick_ = 0;
  LARGE_INTEGER tick_sent_{};
  std::vector<double> compose_ms_;
  std::vector<double> blit_ms_;
  LARGE_INTEGER frequency_{};
};
