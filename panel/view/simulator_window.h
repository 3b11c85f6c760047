// The simulator window: the variables at hand, what the gauge reads and
// sends, the status.
#pragma once

#include <windows.h>

#include <climits>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "panel/protocol/gauge_service.h"
#include "panel/simulator/simulator_names.h"
#include "panel/view/window_object.h"

// The status's fixed fields, a line each.
enum class StatusLine { throttles, levers, size, rate, engine, call, pointer, rectangle };
inline constexpr std::size_t STATUS_LINES = 8;

// The label of a variable at hand, in the window and on the page: row
// `row` of the throttles, then the icon's variable with its range.
std::string variable_label(std::size_t row, int icon_states);

// The simulator's side: a slider and a value field per engine's throttle
// lever position and for the icon's variable, the variables the gauge reads
// and the key events it sent, the status and a line for messages.
class SimulatorWindow final : public WindowObject {
 public:
  using WindowObject::WindowObject;
  ~SimulatorWindow() override { destroy_window(); }

  void create(const std::string& title, POINT place, int icon_states);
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
  // The field left: `text` (the variable's value) put back in it and the
  // focus given to the window, so the keys are the view's again.
  void leave_field(HWND control, const std::string& text);
  // All of the field's text selected, so what is typed replaces it.
  static void select_all(HWND control);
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
  // line's text is measured against its control on standard output, and a
  // field that took the focus says so once its text is selected ("field N
  // selected").
  void report_fit(const char* name, HWND control, const std::string& text);
  void show_row_value(Row& row, int value);

  Row rows_[ROWS]{};
  HWND reads_ = nullptr;
  HWND sends_ = nullptr;
  std::vector<std::string> reads_shown_;
  std::vector<std::string> sends_shown_;
  HWND status_[STATUS_LINES]{};
  HWND message_ = nullptr;
  HWND legend_ = nullptr;
  std::vector<HWND> covered_by_legend_;
  bool report_controls_ = false;
};
