// The panel window: the gauge at its displayed size, the real mouse.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panel/files/frame.h"
#include "panel/protocol/gauge_service.h"
#include "panel/view/window_object.h"

// The window whose client area is the gauge at its displayed size.
class PanelWindow final : public WindowObject {
 public:
  using WindowObject::WindowObject;
  ~PanelWindow() override { destroy_window(); }

  // Throws PanelError when no window can be made (no display).
  void create(const std::string& title, DisplaySize size, POINT place);
  // Takes the frame into the window's own buffer and repaints now.
  void present(const Frame& frame);
  // A problem shown over the gauge until the next frame (a worker ended).
  void show_problem(const std::string& text);
  // A word about the gauge over its last frame until taken away (empty):
  // that it is killed, and how to install it again.
  void show_notice(const std::string& text);
  // The mouse rectangles drawn over the gauge on the window; none: off.
  void show_overlay(const std::vector<protocol::MouseArea>* areas);
  POINT client_origin() const;
  DisplaySize client_size() const;
  // Makes the client area `size`; its WM_SIZE resizes the gauge.
  void resize_client(DisplaySize size);

 private:
  LRESULT handle_message(UINT message, WPARAM w, LPARAM l) override;
  void paint();
  void paint_overlay(HDC dc);

  int width_ = 0;
  int height_ = 0;
  std::vector<std::uint32_t> pixels_;  // 0x00RRGGBB, rows from the top
  std::string problem_;
  std::string notice_;
  std::vector<protocol::MouseArea> overlay_;
  bool overlay_shown_ = false;
  bool pressed_ = false;
};
