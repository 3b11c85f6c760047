// The simulator window: what the simulator would feed the gauge, by hand,
// and what the gauge reads and sends. Sliders are moved to the store's
// values each refresh without notifying, so only a person's move reaches
// the session as a change.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include "panel/files/panel_error.h"
#include "panel/simulator/limits.h"
#include "panel/simulator/simulator_names.h"
#include "panel/view/session.h"
#include "panel/view/simulator_window.h"

namespace {

constexpr char CLASS_NAME[] = "PanelViewSimulator";
// No sizing border and no maximize box: the controls are placed once, in create, at fixed
// coordinates, and nothing lays them out again.
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int WIDTH = 440;
constexpr int ROW = 54;   // a variable's label, field and slider
constexpr int LINE = 18;  // a line of text
constexpr int LIST_LINE = 16;
// Row i's slider gets id 100 + i and its field 200 + i. Messages are matched to rows by window
// handle, not by these ids.
constexpr int SLIDER_ID = 100, FIELD_ID = 200;
// Posted behind a field's selection, with the field as its LPARAM: the
// selection is done once it comes.
constexpr UINT FIELD_SELECTED = WM_APP + 1;

// The status lines' names, as the test-only report names them.
constexpr const char* STATUS_NAMES[STATUS_LINES] = {"throttles", "levers", "size",    "rate",
                                                    "engine",    "call",   "pointer", "rectangle"};

std::string row_label(std::size_t row, int icon_states, bool selected) {
  return (selected ? "> " : "") + variable_label(row, icon_states);
}

}  // namespace

// Rows count from 0 and engines from 1, so row 0 reads "Engine 1 throttle lever position". Every
// row past the engines gets the icon's label.
std::string variable_label(std::size_t row, int icon_states) {
  if (row < simulator::ENGINE_COUNT) {
    return "Engine " + std::to_string(row + 1) + " throttle lever position";
  }
  // States run from 0 to the count less one: 5 states read "0 to 4". A count of 0 or 1 still reads
  // "0 to 1", in step with the slider's range, which is never empty.
  return "Icon state (variable " + std::to_string(simulator::ICON_STATE) + "), 0 to " +
         std::to_string(std::max(1, icon_states - 1));
}

// The order matters: the window comes first as the controls' parent, then the font each control is
// given, then the controls. The legend is made last, once the height of what it covers is known.
void SimulatorWindow::create(const std::string& title, POINT place, int icon_states) {
  // Loaded here, not linked: every worker is this program too, and the
  // common controls' start (themes and all) would be most of a worker's.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  // The library is not freed again, since the trackbar class and its window procedure live in it
  // for as long as the sliders do.
  if (const HMODULE library = LoadLibraryW(L"comctl32.dll")) {
    using Init = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    // GetProcAddress gives a generic function pointer; the step through void* keeps compilers from
    // warning about a cast between unlike function types.
    if (const auto init = reinterpret_cast<Init>(
            reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")))) {
      init(&controls);
    }
  }
  // With no buffer the call returns the size the value would need, its closing null included, so a
  // variable set to an empty text counts as set too; 0 means it is not set.
  report_controls_ = GetEnvironmentVariableA("PANEL_VIEW_REPORT_CONTROLS", nullptr, 0) > 0;
  // The layout runs from top to bottom, each block starting where the last one ended. With five
  // rows the reads start at 8 + 5 * 54 = 278, the sends at 384, the status at 474 and the message
  // at 622, for a height of 682.
  const int reads_y = 8 + ROW * static_cast<int>(ROWS);
  const int sends_y = reads_y + LINE + 5 * LIST_LINE + 8;
  const int status_y = sends_y + LINE + 4 * LIST_LINE + 8;
  const int message_y = status_y + LINE * static_cast<int>(STATUS_LINES) + 4;
  const int height = message_y + 3 * LINE + 6;
  if (!create_window(CLASS_NAME, title, STYLE, DisplaySize{WIDTH, height}, place,
                     LoadCursor(nullptr, IDC_ARROW), reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1))) {
    throw PanelError("view", "cannot open the simulator window");
  }
  // The negative height asks for characters 12 pixels high, rather than a cell of 12 with its
  // leading.
  font_ =
      CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "DejaVu Sans");
  const HINSTANCE instance = GetModuleHandleA(nullptr);
  // Makes a visible child of the window. For a child, Windows takes the menu argument as the
  // control's id, hence the cast; controls that need no id keep 0.
  const auto make = [&](const char* kind, const std::string& text, DWORD style, int x, int y, int w,
                        int h, int id = 0) {
    HWND control =
        CreateWindowExA(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    // A control uses the font without owning it, so font_ has to outlive the controls.
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  for (std::size_t i = 0; i < ROWS; ++i) {
    Row& row = rows_[i];
    const bool throttle = i < simulator::ENGINE_COUNT;
    // Within a row's 54 pixels the label and the field take the first 18 and the slider the next
    // 30, which leaves 6 before the next row.
    const int y = 8 + ROW * static_cast<int>(i);
    const int id = static_cast<int>(i);
    row.token =
        throttle ? simulator::throttle_lever(static_cast<unsigned>(i + 1)) : simulator::ICON_STATE;
    row.label = make("STATIC", row_label(i, icon_states, i == 0), 0, 10, y, 320, LINE);
    // A field that shows the value and takes an exact one (Enter sets it).
    row.value =
        make("EDIT", "0", ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER, 330, y, 100, LINE, FIELD_ID + id);
    row.slider = make(TRACKBAR_CLASSA, "", TBS_HORZ | (throttle ? TBS_NOTICKS : TBS_AUTOTICKS), 4,
                      y + LINE, WIDTH - 8, 30, SLIDER_ID + id);
    // The slider's range matches the one controls() gives the page for the same variable, so both
    // accept the same values.
    const int low = throttle ? static_cast<int>(limits::THROTTLE_MIN) : 0;
    const int high =
        throttle ? static_cast<int>(limits::THROTTLE_MAX) : std::max(1, icon_states - 1);
    SendMessageA(row.slider, TBM_SETRANGEMIN, FALSE, low);
    SendMessageA(row.slider, TBM_SETRANGEMAX, TRUE, high);
    if (throttle) {
      // The page size is what a click in the channel moves, the line size what an arrow key moves.
      // The icon's slider keeps the trackbar's defaults, which suit its short range.
      SendMessageA(row.slider, TBM_SETPAGESIZE, 0, 1024);
      SendMessageA(row.slider, TBM_SETLINESIZE, 0, static_cast<LPARAM>(limits::THROTTLE_KEY_STEP));
      // Away from 0 first: a trackbar told its current position again keeps
      // the thumb where it stood before its range was set.
      SendMessageA(row.slider, TBM_SETPOS, TRUE, low);
    }
  }
  // A braced list is evaluated from left to right, so reads_ and sends_ are set here before the
  // tab stops below are sent to them.
  const std::vector<HWND> lists = {
      make("STATIC", "Variables the gauge reads: value, reads per second", 0, 10, reads_y,
           WIDTH - 20, LINE),
      reads_ = make("LISTBOX", "", WS_BORDER | LBS_NOINTEGRALHEIGHT | LBS_NOSEL | LBS_USETABSTOPS,
                    10, reads_y + LINE, WIDTH - 20, 5 * LIST_LINE + 4),
      make("STATIC", "Key events the gauge sent: last value, how many, per second", 0, 10, sends_y,
           WIDTH - 20, LINE),
      sends_ = make("LISTBOX", "",
                    WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL | LBS_USETABSTOPS, 10,
                    sends_y + LINE, WIDTH - 20, 4 * LIST_LINE + 4),
  };
  // Tab stops in dialog units: the name, then the value, then the counts.
  const int reads_stops[] = {100, 140};
  // One stop for each tab in a row: a read has three columns and so two tabs, a sent event four
  // columns and three tabs.
  const int sends_stops[] = {95, 125, 150};
  SendMessageA(reads_, LB_SETTABSTOPS, 2, reinterpret_cast<LPARAM>(reads_stops));
  SendMessageA(sends_, LB_SETTABSTOPS, 3, reinterpret_cast<LPARAM>(sends_stops));
  covered_by_legend_ = lists;
  for (std::size_t i = 0; i < STATUS_LINES; ++i) {
    status_[i] = make("STATIC", "", SS_LEFT | SS_NOPREFIX, 10,
                      status_y + LINE * static_cast<int>(i), WIDTH - 20, LINE);
  }
  covered_by_legend_.insert(covered_by_legend_.end(), std::begin(status_), std::end(status_));
  // The same text pointer_text() gives while there is no pointer. It needs status_ filled in and
  // report_controls_ set, as it may be measured and logged at once.
  show_status(StatusLine::pointer, "pointer: outside the gauge");
  message_ = make("STATIC", "", SS_LEFT | SS_NOPREFIX, 10, message_y, WIDTH - 20, 3 * LINE);
  covered_by_legend_.push_back(message_);
  // F1's list of keys, over everything below the sliders while it is shown.
  legend_ = make("STATIC", "", SS_LEFT | SS_NOPREFIX, 10, reads_y, WIDTH - 20, height - reads_y);
  // Every control is made visible, so the legend has to be hidden until it has a text.
  ShowWindow(legend_, SW_HIDE);
}

// The controls beneath are hidden rather than just overlapped, because siblings in the same place
// can paint over each other. An empty text brings them all back.
void SimulatorWindow::show_legend(const std::string& text) {
  set_text(legend_, text);
  ShowWindow(legend_, text.empty() ? SW_HIDE : SW_SHOW);
  for (HWND covered : covered_by_legend_) {
    ShowWindow(covered, text.empty() ? SW_SHOW : SW_HIDE);
  }
}

// Leaving an equal text alone spares a repaint at every refresh. At most 511 characters are read
// back, so a longer text counts as different and is set each time.
bool SimulatorWindow::set_text(HWND control, const std::string& text) {
  char now[512] = {};
  GetWindowTextA(control, now, sizeof now);
  if (text == now) {
    return false;
  }
  SetWindowTextA(control, text.c_str());
  return true;
}

// Measures the text as one unwrapped line in the controls' own font; a width above the control's
// in the log means the line would not fit.
void SimulatorWindow::report_fit(const char* name, HWND control, const std::string& text) {
  HDC dc = GetDC(control);
  const HGDIOBJ before = SelectObject(dc, font_);
  SIZE extent{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &extent);
  // The context gets its former font back before it is released.
  SelectObject(dc, before);
  ReleaseDC(control, dc);
  RECT client{};
  GetClientRect(control, &client);
  session_.log(std::string("fit ") + name + " " + std::to_string(extent.cx) + " x " +
               std::to_string(extent.cy) + " in " + std::to_string(client.right) + " x " +
               std::to_string(client.bottom) + ": " + text);
}

// The enum's value is the index into both status_ and STATUS_NAMES, so the three must keep one
// order. A line is measured only when its text has changed and is not empty.
void SimulatorWindow::show_status(StatusLine line, const std::string& text) {
  const auto index = static_cast<std::size_t>(line);
  if (set_text(status_[index], text) && report_controls_ && !text.empty()) {
    report_fit(STATUS_NAMES[index], status_[index], text);
  }
}

void SimulatorWindow::show_message(const std::string& text) { set_text(message_, text); }

// Touches only the rows that differ from those shown last. With A, C shown and A, B, C given, A is
// left alone, C at 1 is replaced by B, and C is added at 2, past the old end.
void SimulatorWindow::show_rows(HWND list, std::vector<std::string>& shown,
                                const std::vector<std::string>& rows, const char* name) {
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i < shown.size() && shown[i] == rows[i]) {
      continue;
    }
    const auto at = static_cast<WPARAM>(i);
    // A list box cannot change a row's text in place, so the old row is deleted and the new one
    // inserted at the same index.
    if (i < shown.size()) {
      SendMessageA(list, LB_DELETESTRING, at, 0);
    }
    SendMessageA(list, LB_INSERTSTRING, at, reinterpret_cast<LPARAM>(rows[i].c_str()));
    if (report_controls_) {
      std::string plain = rows[i];
      for (char& c : plain) {
        c = c == '\t' ? '|' : c;
      }
      session_.log(std::string(name) + " " + plain);
    }
  }
  // The copy has to follow the list box, as the next call compares with it and not with the
  // control.
  shown = rows;
}

void SimulatorWindow::show_reads(const std::vector<std::string>& rows) {
  show_rows(reads_, reads_shown_, rows, "reads");
}

void SimulatorWindow::show_sends(const std::vector<std::string>& rows) {
  show_rows(sends_, sends_shown_, rows, "sends");
}

// Also the test of whether a control is a value field: any other handle gives nullopt. The text
// comes as typed, unchecked, and cut to 63 characters.
std::optional<std::pair<ID, std::string>> SimulatorWindow::field(HWND control) const {
  for (const Row& row : rows_) {
    if (control == row.value) {
      char text[64] = {};
      GetWindowTextA(control, text, sizeof text);
      return std::pair{row.token, std::string(text)};
    }
  }
  return std::nullopt;
}

// The centre of the field in screen coordinates. Engines count from 1, so 0 must not be passed.
std::string SimulatorWindow::describe_field(unsigned engine) const {
  RECT box{};
  GetWindowRect(rows_[engine - 1].value, &box);
  return "field " + std::to_string(engine) + " at " + std::to_string((box.left + box.right) / 2) +
         " " + std::to_string((box.top + box.bottom) / 2);
}

// While a field has the focus, new values are not written into it, and show_values writes only on
// a change. Without the text put back here, what was typed could stay until the variable next
// moved.
void SimulatorWindow::leave_field(HWND control, const std::string& text) {
  SetFocus(window_);
  SetWindowTextA(control, text.c_str());
}

void SimulatorWindow::select_all(HWND control) { SendMessageA(control, EM_SETSEL, 0, -1); }

// The value is recorded even when the field has the focus and keeps its text, so the row counts as
// up to date and the slider is not set again.
void SimulatorWindow::show_row_value(Row& row, int value) {
  row.shown = value;
  if (GetFocus() != row.value) {  // not under the user's hand
    set_text(row.value, std::to_string(value));
  }
}

std::vector<unsigned> SimulatorWindow::show_values(const protocol::GaugeState& state) {
  std::vector<unsigned> moved;
  for (std::size_t i = 0; i < ROWS; ++i) {
    const bool throttle = i < simulator::ENGINE_COUNT;
    // The fraction is dropped, so a throttle going from 100.2 to 100.9 moves nothing and is not
    // returned.
    const int value = static_cast<int>(throttle ? state.throttles[i] : state.icon_state);
    if (value != rows_[i].shown) {
      if (throttle) {
        moved.push_back(static_cast<unsigned>(i + 1));
      }
      // Setting the position from code sends no WM_HSCROLL, so the value does not come back to the
      // session as a person's move.
      SendMessageA(rows_[i].slider, TBM_SETPOS, TRUE, value);
      show_row_value(rows_[i], value);
    }
  }
  return moved;
}

void SimulatorWindow::show_selected(unsigned engine) {
  for (std::size_t i = 0; i < simulator::ENGINE_COUNT; ++i) {
    // A throttle's label does not use the number of icon states, so 0 will do. Only the selected
    // engine's label gains the "> ", and set_text leaves the unchanged ones alone.
    set_text(rows_[i].label, row_label(i, 0, i + 1 == engine));
  }
}

std::string SimulatorWindow::describe_slider(unsigned engine) const {
  HWND slider = rows_[engine - 1].slider;
  RECT channel{}, thumb{};
  SendMessageA(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  POINT corners[4] = {{channel.left, channel.top},
                      {channel.right, channel.bottom},
                      {thumb.left, thumb.top},
                      {thumb.right, thumb.bottom}};
  // Both rectangles come in the slider's own coordinates; a null target turns all four corners
  // into screen coordinates in one call.
  MapWindowPoints(slider, nullptr, corners, 4);
  return "slider " + std::to_string(engine) + " channel " + std::to_string(corners[0].x) + " " +
         std::to_string(corners[0].y) + " " + std::to_string(corners[1].x) + " " +
         std::to_string(corners[1].y) + " thumb " + std::to_string(corners[2].x) + " " +
         std::to_string(corners[2].y) + " " + std::to_string(corners[3].x) + " " +
         std::to_string(corners[3].y);
}

LRESULT SimulatorWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  HWND window = window_;
  switch (message) {
    case WM_HSCROLL: {
      const auto slider = reinterpret_cast<HWND>(l);
      // Asked of the slider, since the message carries a position only for some kinds of move, and
      // then in just 16 bits.
      const int value = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
      for (std::size_t i = 0; i < ROWS; ++i) {
        if (slider == rows_[i].slider && value != rows_[i].shown) {
          // Recorded before the session hears of it, so a show_values with the same value finds
          // nothing to move. It also keeps the several messages of one drag that end at the same
          // place from being reported twice.
          show_row_value(rows_[i], value);
          session_.slider_moved(rows_[i].token, value);
        }
      }
      return 0;
    }
    case WM_COMMAND:
      // A field taking the focus (by a click or by Tab) has all its text
      // selected, once the click that gave it has placed the caret, so a
      // value typed replaces the one shown.
      if (HIWORD(w) == EN_SETFOCUS && field(reinterpret_cast<HWND>(l))) {
        PostMessageA(reinterpret_cast<HWND>(l), EM_SETSEL, 0, -1);
        if (report_controls_) {
          // Messages posted to windows of one thread arrive in the order posted, so this one comes
          // after the selection.
          PostMessageA(window, FIELD_SELECTED, 0, l);
        }
      }
      return 0;
    case FIELD_SELECTED:
      // The view's tests type into the field only once its text is
      // selected: keys sent before would go where the focus was.
      for (std::size_t i = 0; i < ROWS; ++i) {
        // Fields are numbered from 1 as the engines are, with the icon's field after the last
        // engine.
        if (reinterpret_cast<HWND>(l) == rows_[i].value) {
          session_.log(std::string("field ") + std::to_string(i + 1) + " selected");
        }
      }
      return 0;
    case WM_CLOSE:
      // The default handling would destroy the window at once; here closing it asks the session to
      // quit instead.
      session_.quit();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, w, l);
}
