// What both of the view's windows are built on: a window and the object
// that handles its messages.
#pragma once

#include <windows.h>

#include <string>

#include "panel/files/frame.h"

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
