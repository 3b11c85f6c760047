// Everything the view's page and its server say to each other, in one place.
//
// The page sends binary WebSocket messages, each a fixed layout (little
// endian): byte 0 its kind (`Wire`), bytes 1-3 zero, then
//   press, drag, pointer   int32 x at 4, int32 y at 8 (displayed pixels)    12 bytes
//   release, leave         nothing                                           4 bytes
//   set                    uint32 token at 4, float64 value at 8            16 bytes
//   set_text               uint32 token at 4, the text typed from 8 (UTF-8, 1 to TEXT_MAX bytes)
//   key                    uint32 key (`Key`) at 4                            8 bytes
//   fit                    int32 width at 4, int32 height at 8              12 bytes
//   drawn                  uint32 frame number at 4                           8 bytes
// The server sends
//   a frame, binary: FRAME_HEADER bytes (byte 0 FRAME_MESSAGE, byte 1 1 for a
//     whole frame, uint32 frame number at 4, uint32 frame width at 8 and
//     height at 12, uint32 x at 16 and y at 20 of the area that follows),
//     then that area as PNG; the page draws it and answers `drawn`;
//   state, text: a JSON array of sections, each an object whose "t" names it
//     (the encoders below write each one).
// The page takes the kinds' and keys' numbers from the first section,
// "hello", so this file is the only place they are written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "panel/protocol/gauge_service.h"
#include "panel/web/web_limits.h"

namespace web {

enum class Wire : std::uint8_t {
  press = 1,
  drag,
  release,
  pointer,   // the pointer over the gauge, no button down
  leave,     // the pointer left the gauge
  set,       // a slider: a variable's value
  set_text,  // a value field: the text typed, for the caller to read and check
  key,
  fit,    // the size the page asks the gauge at
  drawn,  // the page has drawn a frame: the server's, never the caller's
};

// The view's keys as the page sends them.
enum class Key : std::uint8_t {
  help = 1,  // F1
  snap,      // F2
  overlay,   // F3
  reload,    // F5
  pause,     // Space
  step,      // Right
  faster,    // +
  slower,    // -
  kill,      // K
  install,   // I
  quit,      // Esc
  engine_1,
  engine_2,
  engine_3,
  engine_4,
  throttle_up,    // Up
  throttle_down,  // Down
  throttle_max,   // Home
  throttle_min,   // End
};

struct KeyName {
  Key key;
  const char* name;       // as the page labels it, and as a log line names it
  std::string does;       // a button's few words
  const char* browser;    // KeyboardEvent.key values that press it, space apart ("Space" for " ")
  unsigned windows_code;  // the virtual-key code the view's key table takes
};
const std::vector<KeyName>& key_names();
const KeyName* key_name(Key key);

// Input from a browser, as the caller takes it.
struct Input {
  Wire kind{};
  std::int32_t x = 0;       // press, drag, pointer: displayed pixels; fit: width
  std::int32_t y = 0;       // fit: height
  std::uint32_t token = 0;  // set, set_text
  double value = 0;         // set
  std::string text;         // set_text
  Key key{};                // key
  bool operator==(const Input&) const = default;
};

struct Drawn {
  std::uint32_t frame = 0;
};

// One message from a page; nothing when it is not one of the layouts above
// (wrong size, unknown kind or key, a point or size out of range, a value
// that is not finite, an empty or long text).
std::optional<std::variant<Input, Drawn>> decode_page_message(const unsigned char* bytes,
                                                              std::size_t size);
// The same layouts written, for the tests.
std::vector<unsigned char> encode_page_message(const Input& input);

inline constexpr unsigned char FRAME_MESSAGE = 1;
inline constexpr std::size_t FRAME_HEADER = 24;

struct FrameArea {
  std::uint32_t number = 0;
  bool whole = false;
  int width = 0, height = 0;  // the frame's
  int x = 0, y = 0;           // the area's place in it
};
std::vector<unsigned char> frame_header(const FrameArea& area);

// The state the page shows, as the caller hands it over.

// A variable at hand: a slider and an exact value field.
struct Control {
  std::uint32_t token = 0;
  std::string label;
  double value = 0;
  double low = 0, high = 0;
  bool selected = false;  // the engine the keys move
  bool operator==(const Control&) const = default;
};

struct Crash {
  std::string problem;
  std::string script;  // its path
  std::string replay;  // the command that replays it
  std::string text;    // the script itself
};

// JSON text for the sections, each a whole object.
std::string json_text(const std::string& text);  // a JSON string, valid UTF-8 whatever `text` is
std::string hello_section(const std::string& title);
std::string gauge_section(const std::string& name, int design_width, int design_height);
std::string controls_section(const std::vector<Control>& controls);
// `rows`: cells apart by tabs, as the simulator window's lists take them.
std::string table_section(const char* name, const std::vector<std::string>& rows);
std::string status_section(const std::vector<std::string>& lines);
std::string text_section(const char* name, const std::string& text);
std::string pointer_section(const std::string& place, const std::string& rectangle);
std::string overlay_section(const std::vector<protocol::MouseArea>& areas);
std::string crash_section(const std::optional<Crash>& crash);
std::string log_section(std::uint64_t first, const std::vector<std::string>& lines,
                        std::uint64_t skipped);

}  // namespace web
