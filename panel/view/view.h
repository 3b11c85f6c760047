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
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/protocol/frame.h"
#include "panel/protocol/gauge_service.h"
#include "panel/supervisor/gauge_worker.h"

class ViewSession;

// A variable as a recorded script names it: by its name where it has one.
std::string variable_word(ID token);

// `target` as a path from the folder that holds `file` ("../gau/x.gau"),
// with forward slashes; as given when it is on another drive.
std::string path_from_folder_of(const std::string& file, const std::string& target);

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
  bool overlay_shown_ = false;
  bool pressed_ = false;
};

// The simulator's side: a slider per engine's throttle lever position, one
// for the icon's variable, the key events sent and a status line.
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
  void add_event(const std::string& line);
  void show_status(const std::string& text);
  void show_message(const std::string& text);
  void show_pointer(const std::string& text);
  // The keys' list over the event list, or the events again when empty.
  void show_legend(const std::string& text);
  // A slider's place on the screen, for the log: its channel and its thumb.
  std::string describe_slider(unsigned engine) const;
  // The variable a value field sets, and the text typed into it.
  std::optional<std::pair<ID, std::string>> field(HWND control) const;
  std::string describe_field(unsigned engine) const;

 private:
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l) override;
  void set_text(HWND control, const std::string& text);

  ViewSession& session_;
  HWND labels_[4]{};
  HWND sliders_[4]{};
  HWND values_[4]{};
  HWND icon_slider_ = nullptr;
  HWND icon_value_ = nullptr;
  HWND events_ = nullptr;
  HWND status_ = nullptr;
  HWND message_ = nullptr;
  HWND legend_ = nullptr;
  HWND pointer_ = nullptr;
  HFONT font_ = nullptr;
  // What the sliders show; none at first, so the first refresh sets them.
  int shown_[4]{INT_MIN, INT_MIN, INT_MIN, INT_MIN};
  int shown_icon_ = INT_MIN;
  unsigned selected_ = 0;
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
  double rate = 18;
  double call_limit = 10;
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
  void log(const std::string& line);
  // A problem on standard error and in the status line; with the log's
  // line for a reload that left the running gauge in place.
  void report_problem(const std::string& problem);
  void keep_running_gauge(const std::string& problem);
  std::string status() const;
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
  // Refresh timing: when each frame arrived, and what a frame cost from its
  // request to its answer and to show it, in milliseconds.
  std::deque<double> tick_times_;  // the last two seconds', in seconds
  double first_tick_ = 0;
  double last_tick_ = 0;
  LARGE_INTEGER tick_sent_{};
  std::vector<double> compose_ms_;
  std::vector<double> blit_ms_;
  LARGE_INTEGER frequency_{};
};
