// The web server's limits, each named once: what a browser may make it
// hold, and how long it waits.
#pragma once

#include <cstddef>
#include <cstdint>

namespace web::limits {

// Connections open at once, pages and WebSockets together; one more is
// closed as soon as it is accepted.
inline constexpr int CONNECTIONS_MAX = 8;
// A request's line and headers, in bytes (a request with a body is refused).
inline constexpr std::uint32_t HEADER_MAX = 8 * 1024;
// A message from a page: the largest of its layouts is a value field's text.
inline constexpr std::size_t TEXT_MAX = 64;
inline constexpr std::size_t PAGE_MESSAGE_MAX = 8 + TEXT_MAX;
// |x| and |y| of a point (a size the page asks for is one the view can
// show: 1 to ::limits::DISPLAY_SIZE_MAX).
inline constexpr std::int32_t POINT_MAX = 1 << 20;
// From a connection's start to its whole request, and to a WebSocket's
// handshake or close.
inline constexpr int HANDSHAKE_SECONDS = 5;
// A WebSocket that answers nothing, pings included, for this long is closed.
inline constexpr int IDLE_SECONDS = 30;
// Frames sent to a page and not yet drawn there; past them a page gets no
// frame until it catches up, then the latest whole.
inline constexpr unsigned FRAMES_UNDRAWN_MAX = 2;
// The frames whose changed areas are kept, to bring a page that missed some
// up to date with one area; a page further behind gets the whole frame.
inline constexpr std::size_t CHANGES_KEPT = 120;
// Input kept for the caller between two takes; past it, new input is dropped.
inline constexpr std::size_t INPUT_KEPT_MAX = 1024;
// The log's last lines, which a page that joins late is shown.
inline constexpr std::size_t LOG_LINES_KEPT = 200;
// A crash script's text on the page; the file holds it whole.
inline constexpr std::size_t CRASH_TEXT_MAX = 256 * 1024;
// From stop() to every connection closed, the slow ones ended.
inline constexpr int STOP_MILLISECONDS = 500;
// The frame times kept for the statistics.
inline constexpr std::size_t FRAME_TIMES_KEPT = 4096;

}  // namespace web::limits
