/*
 * Opens a Win32 window whose messages reach a C++ object, and closes it again. The object's
 * pointer goes in as CreateWindowExA's last argument, and the procedure stores it at WM_NCCREATE,
 * setting window_ while creation is still running. At WM_NCDESTROY the procedure clears both.
 */
#include "panel/view/window_object.h"

bool WindowObject::create_window(const char* class_name, const std::string& title, DWORD style,
                                 DisplaySize size, POINT place, HCURSOR cursor, HBRUSH background) {
  WNDCLASSEXA type{};
  type.cbSize = sizeof type;
  type.style = CS_HREDRAW | CS_VREDRAW;
  type.lpfnWndProc = procedure;
  type.hInstance = GetModuleHandleA(nullptr);
  type.hCursor = cursor;
  type.hbrBackground = background;
  type.lpszClassName = class_name;
  RegisterClassExA(&type);
  RECT frame{0, 0, size.width, size.height};
  // Grows the client rectangle by the borders; left and top can turn negative, hence the
  // differences below.
  AdjustWindowRectEx(&frame, style, FALSE, 0);
  CreateWindowExA(0, class_name, title.c_str(), style, place.x, place.y, frame.right - frame.left,
                  frame.bottom - frame.top, nullptr, nullptr, type.hInstance,
                  static_cast<WindowObject*>(this));
  return window_ != nullptr;  // set at WM_NCCREATE
}

void WindowObject::destroy_window() {
  // DestroyWindow delivers WM_NCDESTROY before it returns, which nulls window_, so a second call
  // does nothing.
  if (window_ != nullptr) {
    DestroyWindow(window_);
  }
  if (font_ != nullptr) {
    DeleteObject(font_);
    font_ = nullptr;
  }
}

LRESULT CALLBACK WindowObject::procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
  if (message == WM_NCCREATE) {
    auto* self = static_cast<WindowObject*>(reinterpret_cast<CREATESTRUCTA*>(l)->lpCreateParams);
    self->window_ = window;
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<WindowObject*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  // Some messages, WM_GETMINMAXINFO among them, arrive before WM_NCCREATE, when no object is
  // stored yet.
  if (self == nullptr) {
    return DefWindowProcA(window, message, w, l);
  }
  const LRESULT result = self->handle_message(message, w, l);
  if (message == WM_NCDESTROY) {
    // The window is gone: no message reaches the object after this one.
    SetWindowLongPtrA(window, GWLP_USERDATA, 0);
    self->window_ = nullptr;
  }
  return result;
}
