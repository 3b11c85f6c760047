// What the view asks of a worker that serves a gauge, and what it answers:
// requests one at a time in order, and after each a state of the gauge as
// the view shows it, with the frame in memory both processes map.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/host_abi.h"
#include "panel/files/frame.h"
#include "panel/protocol/messages.h"
#include "panel/simulator/simulator_names.h"

// The host's records compared field by field.
inline bool operator==(const PIXBOX& a, const PIXBOX& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}
inline bool operator==(const PIXPOINT& a, const PIXPOINT& b) { return a.x == b.x && a.y == b.y; }

namespace protocol {

// The host's records and the displayed size, field by field.
template <>
struct ForeignFields<PIXBOX> {
  static auto fields(auto& box) { return std::tie(box.x, box.y, box.width, box.height); }
};
template <>
struct ForeignFields<PIXPOINT> {
  static auto fields(auto& point) { return std::tie(point.x, point.y); }
};
template <>
struct ForeignFields<DisplaySize> {
  static auto fields(auto& size) { return std::tie(size.width, size.height); }
};

enum class Request : std::uint32_t {
  install = 1,  // kill if installed, install, initialize
  tick,         // update, generate, draw: a refresh, with its frame
  press,        // x, y in displayed pixels
  drag,
  release,
  set,     // token, value
  resize,  // x = width, y = height
  kill,
  quit,  // kill, deinitialise, unload, end
};

struct RequestRecord {
  static constexpr Message type = Message::request;
  Request kind{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t token = 0;
  double value = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.kind, self.x, self.y, self.token, self.value);
  };
  bool operator==(const RequestRecord&) const = default;
};

// A mouse rectangle as the view hit-tests it: displayed pixels.
struct MouseArea {
  PIXBOX box{};
  SINT32 cursor = CURSOR_NONE;
  UINT32 help_id = 0;
  FLAGS32 mouse_flags = 0;
  std::uint32_t depth = 0;
  std::uint32_t number = 0;  // its place in the list, from 1
  bool child = false;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.box, self.cursor, self.help_id, self.mouse_flags, self.depth, self.number,
                    self.child);
  };
  bool operator==(const MouseArea&) const = default;
};

struct SentEvent {
  ID event_id = 0;
  SINT32 value = 0;
  static constexpr auto fields = [](auto& self) { return std::tie(self.event_id, self.value); };
  bool operator==(const SentEvent&) const = default;
};

// A variable the element chain binds: its value and how often the host has
// made it current for the gauge, since the worker started.
struct VariableRead {
  ID token = 0;
  double value = 0;
  std::uint64_t reads = 0;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.token, self.value, self.reads);
  };
  bool operator==(const VariableRead&) const = default;
};

struct GaugeState {
  static constexpr Message type = Message::reply;
  Request answered{};
  bool installed = false;
  bool registered = false;
  DisplaySize size{0, 0};
  PIXPOINT design{0, 0};  // the gauge's design size, against which it is scaled
  // The frame, when this answer drew one: in the mapping of that name, slot
  // 0 or 1 (each width x height pixels of 3 bytes), so the next frame can be
  // written while this one is read.
  bool has_frame = false;
  std::string frame_mapping;
  std::uint32_t frame_slot = 0;
  double throttles[simulator::ENGINE_COUNT] = {};
  double icon_state = 0;
  double lever_travel[simulator::ENGINE_COUNT] = {NAN, NAN, NAN, NAN};  // NaN: no such lever
  std::vector<SentEvent> events;  // sent since the last answer
  std::vector<MouseArea> areas;
  std::vector<VariableRead> bound;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.answered, self.installed, self.registered, self.size, self.design,
                    self.has_frame, self.frame_mapping, self.frame_slot, self.throttles,
                    self.icon_state, self.lever_travel, self.events, self.areas, self.bound);
  };
  // A decoded state the view can take: its size and slot in range.
  bool sound() const;
  bool operator==(const GaugeState&) const = default;
};

// What the worker says once the module is loaded, before any request.
struct GaugeLoaded {
  static constexpr Message type = Message::loaded;
  std::string name;
  std::int32_t icon_states = 1;
  std::vector<std::string> problems;  // check's findings, when asked for
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.name, self.icon_states, self.problems);
  };
  bool operator==(const GaugeLoaded&) const = default;
};

// The innermost area under a point, if any.
const MouseArea* area_at(const std::vector<MouseArea>& areas, int x, int y);
// The cursor and help id of the innermost area under a point that sets one,
// as the host's mouse services give them.
SINT32 cursor_at(const std::vector<MouseArea>& areas, bool registered, int x, int y);
UINT32 help_at(const std::vector<MouseArea>& areas, bool registered, int x, int y);

}  // namespace protocol
