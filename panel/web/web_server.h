// The view's gauge served to browsers: an HTTP and WebSocket server on a
// thread of its own that serves one page (the gauge in a canvas, the
// simulator's controls, the lists, the status and the log) and its
// WebSocket, and nothing else.
//
// The caller's thread hands it what the page shows (each `show_*` call
// returns at once; what did not change is not sent again) and takes the
// input that came, as typed records, when `wake()` is set. Every browser
// connected sees the same frames and state; a browser that is slow to draw
// is sent fewer frames, never more than it can take, and one that stalls or
// leaves costs the caller nothing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "panel/files/dib.h"
#include "panel/protocol/gauge_service.h"
#include "panel/web/web_access.h"
#include "panel/web/web_messages.h"

namespace web {

// What the frames cost on their way, since the start.
struct FrameStatistics {
  std::uint64_t pictures = 0;  // frames that differed from the one before
  std::uint64_t sent = 0;      // frame messages sent, to all browsers
  std::uint64_t whole = 0;     // of them whole frames (the rest the area that changed)
  std::uint64_t bytes = 0;
  // From a frame's message going out to its page saying it drew it, in
  // milliseconds, the last FRAME_TIMES_KEPT.
  std::vector<double> drawn_ms;
};

class Server {
 public:
  // Listens and serves from its own thread; throws PanelError when the
  // address cannot be listened on. `title` names the page.
  Server(const Listen& listen, const std::string& title);
  ~Server();  // stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // The page's address, with the token when one is asked: one for each
  // address of the machine when listening on all of them.
  const std::vector<std::string>& urls() const;
  std::uint16_t port() const;

  // Set whenever input has arrived (an auto-reset event the caller waits on).
  HANDLE wake() const;
  // The input that came since the last take, in order. A press is only ever
  // one browser's: another's press while it lasts is refused on its page,
  // and a release comes for a browser that left while it pressed.
  std::vector<Input> take_input();

  void show_gauge(const std::string& name, int design_width, int design_height);
  // The picture as the caller shows it; rows from the top. Compared with the
  // last one here, on the caller's thread; only what changed goes on.
  void show_frame(int width, int height, const dib::Colour* pixels);
  // The variables at hand; a set or set_text for any other token is dropped.
  void show_controls(const std::vector<Control>& controls);
  // Rows of cells apart by tabs, as the simulator window shows them.
  void show_reads(const std::vector<std::string>& rows);
  void show_sends(const std::vector<std::string>& rows);
  void show_status(std::size_t line, const std::string& text);
  void show_message(const std::string& text);
  // The keys' list, or none when empty.
  void show_legend(const std::string& text);
  // The mouse rectangles drawn over the gauge; none: hidden.
  void show_overlay(const std::vector<protocol::MouseArea>* areas);
  // The pointer readout under the gauge: where it is (displayed and design
  // pixels) and the mouse rectangle under it.
  void show_pointer(const std::string& place, const std::string& rectangle);
  // The pointer's shape over the gauge: "hand" or "arrow".
  void show_cursor(const std::string& shape);
  void show_crash(const std::optional<Crash>& crash);
  void log(const std::string& line);

  FrameStatistics statistics() const;

  // Closes every connection and the listener, and ends the thread; nothing
  // is left listening. The page says it has lost the gauge.
  void stop();

  struct Impl;  // web_server.cpp's

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace web
