// What both of the view's windows are built on: a window and the object
// that handles its messages.
#pragma once

#include <windows.h>

#include <string>

#include "panel/files/frame.h"

class ViewSession;

// A window object: its window procedure finds it in the window's user
// data, put there at WM_NCCREATE, and hands it every message from then on.
class WindowObject {
 public:
  explicit WindowObject(ViewSession& session) : session_(session) {}
  WindowObject(const WindowObject&) = delete;
  WindowObject& operator=(const WindowObject&) = delete;

  HWND handle() const { return window_; }

 protected:
  virtual ~WindowObject() = default;
  virtual LRESULT handle_message(UINT message, WPARAM w, LPARAM l) = 0;
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM w, LPARAM l);
  // Registers the class and makes the window with a client area of `size`;
  // false when no window can be made.
  bool create_window(const char* class_name, const std::string& title, DWORD style,
                     DisplaySize size, POINT place, HCURSOR cursor, HBRUSH background);
  // The window, then its font: called by each window's destructor, while
  // the object can still take the window's last messages.
  void destroy_window();

  ViewSession& session_;
  HWND window_ = nullptr;
  HFONT font_ = nullptr;  // the window's text
};
