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
#include "panel/simulator/simulator_names.h"

namespace protocol {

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
  Request kind{};
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t token = 0;
  double value = 0;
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
};

struct SentEvent {
  ID event_id = 0;
  SINT32 value = 0;
};

// A variable the element chain binds: its value and how often the host has
// made it current for the gauge, since the worker started.
struct VariableRead {
  ID token = 0;
  double value = 0;
  std::uint64_t reads = 0;
};

struct GaugeState {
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
};

// What the worker says once the module is loaded, before any request.
struct GaugeLoaded {
  std::string name;
  int icon_states = 1;
  std::vector<std::string> problems;  // check's findings, when asked for
};

std::vector<unsigned char> encode(const RequestRecord& request);
std::optional<RequestRecord> decode_request(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> encode(const GaugeState& state);
std::optional<GaugeState> decode_state(const std::vector<unsigned char>& bytes);
std::vector<unsigned char> encode(const GaugeLoaded& loaded);
std::optional<GaugeLoaded> decode_loaded(const std::vector<unsigned char>& bytes);

// The innermost area under a point, if any.
const MouseArea* area_at(const std::vector<MouseArea>& areas, int x, int y);
// The cursor and help id of the innermost area under a point that sets one,
// as the host's mouse services give them.
SINT32 cursor_at(const std::vector<MouseArea>& areas, bool registered, int x, int y);
UINT32 help_at(const std::vector<MouseArea>& areas, bool registered, int x, int y);

}  // namespace protocol
