// The simulator window: what the simulator would feed the gauge, by hand.
// Sliders are moved to the store's values each refresh without notifying,
// so only a person's move reaches the session as a change.
#include <windows.h>
// after windows.h, which it needs
#include <commctrl.h>

#include "panel/files/panel_error.h"
#include "panel/protocol/limits.h"
#include "panel/protocol/simulator_names.h"
#include "panel/view/view.h"

namespace {

constexpr char CLASS_NAME[] = "PanelViewSimulator";
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
constexpr int WIDTH = 440;
constexpr int HEIGHT = 560;
// Height of one variable's row: 18 for the label and field, 30 for the slider under them, and 6 to
// spare.
constexpr int ROW = 54;

std::string engine_label(unsigned engine, bool selected) {
  return std::string(selected ? "> " : "") + "Engine " + std::to_string(engine) +
         " throttle lever position";
}

}  // namespace

// The window goes first, taking its child controls with it, because they use the font until they
// are destroyed. WM_SETFONT does not hand the font over, so it is deleted here.
SimulatorWindow::~SimulatorWindow() {
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
  if (font_ != nullptr) {
    DeleteObject(font_);
  }
}

void SimulatorWindow::create(const std::string& title, POINT place, int icon_states) {
  // Loaded here, not linked: every worker is this program too, and the
  // common controls' start (themes and all) would be most of a worker's.
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  // The library is not freed, since the trackbars run its code for as long as they exist. If it or
  // the function cannot be found, creation goes on without this step.
  if (const HMODULE library = LoadLibraryW(L"comctl32.dll")) {
    using Init = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    if (const auto init = reinterpret_cast<Init>(
            reinterpret_cast<void*>(GetProcAddress(library, "InitCommonControlsEx")))) {
      init(&controls);
    }
  }
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleA(nullptr);
  type.hCursor = LoadCursor(nullptr, IDC_ARROW);
  // Windows takes a system colour index plus one here, so that index 0 is not mistaken for no
  // brush.
  type.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  type.lpszClassName = CLASS_NAME;
  RegisterClassExA(&type);
  // WIDTH and HEIGHT are the client area. The call grows the rectangle by the borders and caption,
  // which makes left and top negative, so the outer size is the difference of the edges.
  RECT frame{0, 0, WIDTH, HEIGHT};
  AdjustWindowRectEx(&frame, STYLE, FALSE, 0);
  // The pointer travels as void*, so it is cast to WindowObject* first: it has to be read back as
  // the very type it was stored as, and the shared procedure knows only the base class.
  window_ = CreateWindowExA(0, CLASS_NAME, title.c_str(), STYLE, place.x, place.y,
                            frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                            type.hInstance, static_cast<WindowObject*>(this));
  if (window_ == nullptr) {
    throw PanelError("view", "cannot open the simulator window");
  }
  // A negative height asks for characters 12 units high, without the font's internal leading.
  font_ =
      CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                  CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, "DejaVu Sans");
  // For a child window the menu argument carries the control's id. Each control is told to use
  // font_, so the font has to be made before the first call.
  const auto make = [&](const char* kind, const char* text, DWORD style, int x, int y, int w, int h,
                        int id) {
    HWND control =
        CreateWindowExA(0, kind, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, window_,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), type.hInstance, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  for (unsigned i = 0; i < 4; ++i) {
    const int y = 8 + ROW * static_cast<int>(i);
    labels_[i] = make("STATIC", engine_label(i + 1, i == 0).c_str(), 0, 10, y, 300, 18, 0);
    // A field that shows the value and takes an exact one (Enter sets it).
    values_[i] = make("EDIT", "0", ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER, 350, y, 80, 18,
                      200 + static_cast<int>(i));
    sliders_[i] = make(TRACKBAR_CLASSA, "", TBS_HORZ | TBS_NOTICKS, 4, y + 18, WIDTH - 8, 30,
                       100 + static_cast<int>(i));
    // The two ends are set by separate messages because each takes a full-width value, where
    // TBM_SETRANGE packs both into 16-bit halves.
    SendMessageA(sliders_[i], TBM_SETRANGEMIN, FALSE, static_cast<LPARAM>(limits::THROTTLE_MIN));
    SendMessageA(sliders_[i], TBM_SETRANGEMAX, FALSE, static_cast<LPARAM>(limits::THROTTLE_MAX));
    // A click in the channel or Page Up/Down moves the lever by 1024, an arrow key by 256.
    SendMessageA(sliders_[i], TBM_SETPAGESIZE, 0, 1024);
    SendMessageA(sliders_[i], TBM_SETLINESIZE, 0, 256);
    // Away from 0 first: a trackbar told its current position again keeps
    // the thumb where it stood before its range was set.
    SendMessageA(sliders_[i], TBM_SETPOS, TRUE, static_cast<LPARAM>(limits::THROTTLE_MIN));
  }
  const int icon_y = 8 + ROW * 4;
  make("STATIC", "Icon state (variable 1)", 0, 10, icon_y, 300, 18, 0);
  icon_value_ = make("EDIT", "0", ES_RIGHT | ES_AUTOHSCROLL | WS_BORDER, 330, icon_y, 100, 18, 210);
  icon_slider_ =
      make(TRACKBAR_CLASSA, "", TBS_HORZ | TBS_AUTOTICKS, 4, icon_y + 18, WIDTH - 8, 30, 110);
  // States count from 0, so 4 states give the range 0 to 3. The lower bound of 1 keeps the range
  // from being empty: a single state gives 0 to 1.
  SendMessageA(icon_slider_, TBM_SETRANGE, TRUE, MAKELPARAM(0, std::max(1, icon_states - 1)));
  const int list_y = icon_y + ROW + 4;
  make("STATIC", "Key events the gauge sent, newest first", 0, 10, list_y, WIDTH - 20, 18, 0);
  events_ = make("LISTBOX", "", WS_BORDER | WS_VSCROLL | LBS_NOINTEGRALHEIGHT | LBS_NOSEL, 10,
                 list_y + 20, WIDTH - 20, 150, 0);
  status_ = make("STATIC", "", SS_LEFT, 10, list_y + 180, WIDTH - 20, 36, 0);
  message_ = make("STATIC", "", SS_LEFT | SS_NOPREFIX, 10, list_y + 218, WIDTH - 20, 36, 0);
  pointer_ = make("STATIC", "pointer: outside the gauge", SS_LEFT | SS_NOPREFIX, 10, list_y + 256,
                  WIDTH - 20, 18, 0);
  // F1's list of keys, over the events and the status while it is shown.
  legend_ = make("STATIC", "", SS_LEFT | SS_NOPREFIX, 10, list_y, WIDTH - 20, 254, 0);
  ShowWindow(legend_, SW_HIDE);
}

// An empty text hides the legend and brings the covered controls back. The legend is 254 high from
// list_y, which is where the message line ends (218 + 36); the pointer line starts at 256 and
// stays in view.
void SimulatorWindow::show_legend(const std::string& text) {
  set_text(legend_, text);
  ShowWindow(legend_, text.empty() ? SW_HIDE : SW_SHOW);
  for (HWND covered : {events_, status_, message_}) {
    ShowWindow(covered, text.empty() ? SW_SHOW : SW_HIDE);
  }
}

// Writing only a changed text spares the control a repaint on each refresh. The comparison sees at
// most 511 characters, so a longer text counts as different and is set again.
void SimulatorWindow::set_text(HWND control, const std::string& text) {
  char now[512] = {};
  GetWindowTextA(control, now, sizeof now);
  if (text != now) {
    SetWindowTextA(control, text.c_str());
  }
}

// The text comes back as typed, cut at 63 characters and not checked to be a number. Nothing is
// returned for a control that is not a value field, which lets a caller pass whichever control has
// the focus.
std::optional<std::pair<ID, std::string>> SimulatorWindow::field(HWND control) const {
  char text[64] = {};
  for (unsigned i = 0; i < 4; ++i) {
    if (control == values_[i]) {
      GetWindowTextA(control, text, sizeof text);
      return std::pair{simulator::throttle_lever(i + 1), std::string(text)};
    }
  }
  if (control == icon_value_) {
    GetWindowTextA(control, text, sizeof text);
    return std::pair{simulator::ICON_STATE, std::string(text)};
  }
  return std::nullopt;
}

// Gives the field's centre in screen coordinates: edges at 350 and 430 give 390. Engines count
// from 1, so 0 would index outside the array.
std::string SimulatorWindow::describe_field(unsigned engine) const {
  RECT box{};
  GetWindowRect(values_[engine - 1], &box);
  return "field " + std::to_string(engine) + " at " + std::to_string((box.left + box.right) / 2) +
         " " + std::to_string((box.top + box.bottom) / 2);
}

// shown_ holds the last value put on or read from each slider, and only a difference from it
// touches the controls. Values are compared as whole numbers. A moved icon slider is updated too,
// but is not in the returned list, which names engines from 1.
std::vector<unsigned> SimulatorWindow::show_values(const protocol::GaugeState& state) {
  std::vector<unsigned> moved;
  for (unsigned i = 0; i < 4; ++i) {
    const int value = static_cast<int>(state.throttles[i]);
    if (value != shown_[i]) {
      moved.push_back(i + 1);
      shown_[i] = value;
      SendMessageA(sliders_[i], TBM_SETPOS, TRUE, value);
      if (GetFocus() != values_[i]) {  // not under the user's hand
        set_text(values_[i], std::to_string(value));
      }
    }
  }
  const int icon = static_cast<int>(state.icon_state);
  if (icon != shown_icon_) {
    shown_icon_ = icon;
    SendMessageA(icon_slider_, TBM_SETPOS, TRUE, icon);
    if (GetFocus() != icon_value_) {
      set_text(icon_value_, std::to_string(icon));
    }
  }
  return moved;
}

// Engines count from 1 and selected_ from 0. All four labels are gone through, so the mark leaves
// the old engine as it reaches the new one.
void SimulatorWindow::show_selected(unsigned engine) {
  selected_ = engine - 1;
  for (unsigned i = 0; i < 4; ++i) {
    set_text(labels_[i], engine_label(i + 1, i == selected_));
  }
}

void SimulatorWindow::add_event(const std::string& line) {
  SendMessageA(events_, LB_INSERTSTRING, 0, reinterpret_cast<LPARAM>(line.c_str()));
  // New lines go in at index 0, so index 500 is the oldest of 501. One deletion is enough, as each
  // call adds one line.
  if (SendMessageA(events_, LB_GETCOUNT, 0, 0) > 500) {
    SendMessageA(events_, LB_DELETESTRING, 500, 0);
  }
}

void SimulatorWindow::show_status(const std::string& text) { set_text(status_, text); }

void SimulatorWindow::show_message(const std::string& text) { set_text(message_, text); }

void SimulatorWindow::show_pointer(const std::string& text) { set_text(pointer_, text); }

std::string SimulatorWindow::describe_slider(unsigned engine) const {
  HWND slider = sliders_[engine - 1];
  RECT channel{}, thumb{};
  SendMessageA(slider, TBM_GETCHANNELRECT, 0, reinterpret_cast<LPARAM>(&channel));
  SendMessageA(slider, TBM_GETTHUMBRECT, 0, reinterpret_cast<LPARAM>(&thumb));
  POINT corners[4] = {{channel.left, channel.top},
                      {channel.right, channel.bottom},
                      {thumb.left, thumb.top},
                      {thumb.right, thumb.bottom}};
  // The trackbar reports both rectangles in its own client coordinates; a null target window maps
  // them to the screen. The corners go in pairs, top left then bottom right, and are printed in
  // that order.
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
      // The position is asked of the slider because the message carries it only while the thumb is
      // dragged or dropped, not for clicks in the channel or arrow keys.
      const int value = static_cast<int>(SendMessageA(slider, TBM_GETPOS, 0, 0));
      if (slider == icon_slider_) {
        // One move can send several messages with the same position, such as the one that ends a
        // drag; only a new value is passed on. It is stored before the session is told, so a later
        // show_values with the same value finds nothing to move.
        if (value != shown_icon_) {
          shown_icon_ = value;
          set_text(icon_value_, std::to_string(value));
          session_.icon_moved(value);
        }
        return 0;
      }
      for (unsigned i = 0; i < 4; ++i) {
        if (slider == sliders_[i] && value != shown_[i]) {
          shown_[i] = value;
          set_text(values_[i], std::to_string(value));
          session_.slider_moved(i + 1, value);
        }
      }
      return 0;
    }
    // Returning 0 keeps the default handling from destroying the window, so window_ and the
    // controls stay valid while the session ends; the destructor destroys them.
    case WM_CLOSE:
      session_.quit();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, w, l);
}
