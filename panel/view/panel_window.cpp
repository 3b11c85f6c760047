// The panel window: the gauge's frame blitted whole from a buffer of its own
// (one blit a refresh, no erase, so nothing flickers), the mouse handed to
// the host's mouse services in displayed pixels, captured while pressed.
#include <windows.h>
// after windows.h, which it needs
#include <windowsx.h>

#include <algorithm>

#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/view/panel_window.h"
#include "panel/view/session.h"

namespace {

constexpr char CLASS_NAME[] = "PanelViewGauge";
constexpr DWORD STYLE = WS_OVERLAPPEDWINDOW;
// Behind a notice's text: a colour no picture of the gauge uses, so the
// tests can tell the notice from the gauge.
constexpr COLORREF NOTICE_BACKGROUND = RGB(32, 48, 96);

}  // namespace

void PanelWindow::create(const std::string& title, DisplaySize size, POINT place) {
  // No class cursor: it is set as the pointer moves.
  if (!create_window(CLASS_NAME, title, STYLE, size, place, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    throw PanelError("view",
                     "no display to open a window on (under Wine: is DISPLAY set and its X "
                     "server running?)" +
                         (error != 0 ? ": " + windows_error_text(error) : std::string()));
  }
}

POINT PanelWindow::client_origin() const {
  POINT origin{0, 0};
  ClientToScreen(window_, &origin);
  return origin;
}

DisplaySize PanelWindow::client_size() const {
  RECT client{};
  GetClientRect(window_, &client);
  return DisplaySize{client.right, client.bottom};
}

void PanelWindow::resize_client(DisplaySize size) {
  RECT frame{0, 0, size.width, size.height};
  AdjustWindowRectEx(&frame, STYLE, FALSE, 0);
  SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void PanelWindow::show_problem(const std::string& text) {
  problem_ = text;
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
}

void PanelWindow::show_notice(const std::string& text) {
  notice_ = text;
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
}

void PanelWindow::present(const Frame& frame) {
  problem_.clear();
  width_ = frame.width;
  height_ = frame.height;
  pixels_.resize(frame.pixels.size());
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
    const dib::Colour& c = frame.pixels[i];
    pixels_[i] = (std::uint32_t{c.red} << 16) | (std::uint32_t{c.green} << 8) | c.blue;
  }
  InvalidateRect(window_, nullptr, FALSE);
  UpdateWindow(window_);
}

void PanelWindow::show_overlay(const std::vector<protocol::MouseArea>* areas) {
  overlay_ = areas != nullptr ? *areas : std::vector<protocol::MouseArea>{};
  overlay_shown_ = areas != nullptr;
  InvalidateRect(window_, nullptr, FALSE);
}

// The mouse rectangles drawn on the window only, never into the frame: in
// magenta, which no picture of the gauge uses, each with its number, in
// plain pixels (no smoothing), so every pixel drawn is that magenta.
void PanelWindow::paint_overlay(HDC dc) {
  if (!overlay_shown_) {
    return;
  }
  if (font_ == nullptr) {
    font_ = CreateFontA(-11, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                        OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY,
                        DEFAULT_PITCH | FF_SWISS, "DejaVu Sans");
  }
  const HGDIOBJ font_before = SelectObject(dc, font_);
  HBRUSH magenta = CreateSolidBrush(RGB(255, 0, 255));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(255, 0, 255));
  for (const protocol::MouseArea& area : overlay_) {
    RECT box{area.box.x, area.box.y, area.box.x + area.box.width, area.box.y + area.box.height};
    if (area.box.width <= 0 || area.box.height <= 0) {
      continue;  // the whole gauge: nothing to outline
    }
    FrameRect(dc, &box, magenta);
    const std::string number = std::to_string(area.number);
    TextOutA(dc, box.left + 2, box.top + 1, number.c_str(), static_cast<int>(number.size()));
  }
  SelectObject(dc, font_before);
  DeleteObject(magenta);
}

void PanelWindow::paint() {
  PAINTSTRUCT paint{};
  HDC dc = BeginPaint(window_, &paint);
  if (width_ > 0 && height_ > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width_;
    info.bmiHeader.biHeight = -height_;  // rows from the top
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, width_, height_, 0, 0, 0, height_, pixels_.data(), &info,
                      DIB_RGB_COLORS);
    paint_overlay(dc);
  }
  // Whatever the frame does not cover (a window larger than the gauge for
  // a moment during a resize) is the panel's grey, not garbage.
  RECT client{};
  GetClientRect(window_, &client);
  if (client.right > width_ || client.bottom > height_) {
    HBRUSH grey = CreateSolidBrush(RGB(88, 92, 96));
    if (client.right > width_) {
      RECT right{width_, 0, client.right, client.bottom};
      FillRect(dc, &right, grey);
    }
    if (client.bottom > height_) {
      RECT below{0, height_, std::min<LONG>(width_, client.right), client.bottom};
      FillRect(dc, &below, grey);
    }
    DeleteObject(grey);
  }
  if (!notice_.empty() && problem_.empty()) {
    // The gauge killed: its last frame stands behind a band that says so.
    RECT band = client;
    band.top = client.bottom / 3;
    band.bottom = band.top + std::min<LONG>(client.bottom - band.top, 96);
    HBRUSH dark = CreateSolidBrush(NOTICE_BACKGROUND);
    FillRect(dc, &band, dark);
    DeleteObject(dark);
    InflateRect(&band, -8, -8);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(240, 240, 240));
    DrawTextA(dc, notice_.c_str(), -1, &band, DT_WORDBREAK | DT_CENTER | DT_TOP);
  }
  if (!problem_.empty()) {
    // The gauge's worker has ended: its problem over the last frame.
    HBRUSH dark = CreateSolidBrush(RGB(40, 20, 20));
    FillRect(dc, &client, dark);
    DeleteObject(dark);
    RECT text = client;
    InflateRect(&text, -8, -8);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, RGB(255, 210, 120));
    DrawTextA(dc, problem_.c_str(), -1, &text, DT_WORDBREAK | DT_LEFT | DT_TOP);
  }
  EndPaint(window_, &paint);
}

LRESULT PanelWindow::handle_message(UINT message, WPARAM w, LPARAM l) {
  HWND window = window_;
  switch (message) {
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint();
      return 0;
    case WM_SIZE:
      if (w != SIZE_MINIMIZED && LOWORD(l) > 0 && HIWORD(l) > 0) {
        session_.resized(DisplaySize{LOWORD(l), HIWORD(l)});
      }
      return 0;
    case WM_LBUTTONDOWN:
      SetCapture(window_);
      pressed_ = true;
      session_.press(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      return 0;
    case WM_MOUSEMOVE:
      // Captured, the pointer's place is reported outside the window too,
      // with negative coordinates left of and above it.
      if (pressed_) {
        session_.drag(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      } else {
        session_.pointer_at(GET_X_LPARAM(l), GET_Y_LPARAM(l));
      }
      return 0;
    case WM_LBUTTONUP:
      if (pressed_) {
        pressed_ = false;
        ReleaseCapture();
        session_.release();
      }
      return 0;
    case WM_CAPTURECHANGED:
      if (pressed_) {
        pressed_ = false;
        session_.release();
      }
      return 0;
    case WM_SETCURSOR:
      if (LOWORD(l) == HTCLIENT) {
        POINT point{};
        GetCursorPos(&point);
        ScreenToClient(window_, &point);
        SetCursor(session_.cursor_at(point.x, point.y));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      session_.quit();
      return 0;
    default:
      break;
  }
  return DefWindowProcA(window, message, w, l);
}
