#include "panel/protocol/gauge_service.h"

#include <cstring>

#include "panel/simulator/limits.h"

namespace protocol {

namespace {

class Writer {
 public:
  template <typename T>
  void put(const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
  }
  void put_text(const std::string& text) {
    put(static_cast<std::uint32_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
  }
  std::vector<unsigned char> out;
};

class Reader {
 public:
  explicit Reader(const std::vector<unsigned char>& bytes) : bytes_(bytes) {}
  template <typename T>
  bool get(T& value) {
    if (bytes_.size() - at_ < sizeof value) {
      return false;
    }
    std::memcpy(&value, bytes_.data() + at_, sizeof value);
    at_ += sizeof value;
    return true;
  }
  bool get_text(std::string& text) {
    std::uint32_t size = 0;
    if (!get(size) || bytes_.size() - at_ < size) {
      return false;
    }
    text.assign(bytes_.begin() + static_cast<std::ptrdiff_t>(at_),
                bytes_.begin() + static_cast<std::ptrdiff_t>(at_ + size));
    at_ += size;
    return true;
  }
  // A count of records of `each` bytes that the rest can hold.
  bool get_count(std::uint32_t& count, std::size_t each) {
    return get(count) && count <= (bytes_.size() - at_) / each;
  }
  bool done() const { return at_ == bytes_.size(); }

 private:
  const std::vector<unsigned char>& bytes_;
  std::size_t at_ = 0;
};

bool contains(const PIXBOX& box, int x, int y) {
  return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
}

}  // namespace

std::vector<unsigned char> encode(const RequestRecord& request) {
  Writer writer;
  writer.put(request.kind);
  writer.put(request.x);
  writer.put(request.y);
  writer.put(request.token);
  writer.put(request.value);
  return writer.out;
}

std::optional<RequestRecord> decode_request(const std::vector<unsigned char>& bytes) {
  Reader reader(bytes);
  RequestRecord request;
  if (!reader.get(request.kind) || !reader.get(request.x) || !reader.get(request.y) ||
      !reader.get(request.token) || !reader.get(request.value) || !reader.done()) {
    return std::nullopt;
  }
  return request;
}

std::vector<unsigned char> encode(const GaugeState& state) {
  Writer writer;
  writer.put(state.answered);
  writer.put(static_cast<std::uint8_t>(state.installed));
  writer.put(static_cast<std::uint8_t>(state.registered));
  writer.put(state.size.width);
  writer.put(state.size.height);
  writer.put(state.design);
  writer.put(static_cast<std::uint8_t>(state.has_frame));
  writer.put_text(state.frame_mapping);
  writer.put(state.frame_slot);
  for (double throttle : state.throttles) writer.put(throttle);
  writer.put(state.icon_state);
  for (double travel : state.lever_travel) writer.put(travel);
  writer.put(static_cast<std::uint32_t>(state.events.size()));
  for (const SentEvent& event : state.events) {
    writer.put(event.event_id);
    writer.put(event.value);
  }
  writer.put(static_cast<std::uint32_t>(state.areas.size()));
  for (const MouseArea& area : state.areas) {
    writer.put(area.box);
    writer.put(area.cursor);
    writer.put(area.help_id);
    writer.put(area.mouse_flags);
    writer.put(area.depth);
    writer.put(area.number);
    writer.put(static_cast<std::uint8_t>(area.child));
  }
  writer.put(static_cast<std::uint32_t>(state.bound.size()));
  for (const VariableRead& variable : state.bound) {
    writer.put(variable.token);
    writer.put(variable.value);
    writer.put(variable.reads);
  }
  return writer.out;
}

std::optional<GaugeState> decode_state(const std::vector<unsigned char>& bytes) {
  Reader reader(bytes);
  GaugeState state;
  std::uint8_t installed = 0, registered = 0, has_frame = 0;
  if (!reader.get(state.answered) || !reader.get(installed) || !reader.get(registered) ||
      !reader.get(state.size.width) || !reader.get(state.size.height) ||
      !reader.get(state.design) || !reader.get(has_frame) ||
      !reader.get_text(state.frame_mapping) || !reader.get(state.frame_slot)) {
    return std::nullopt;
  }
  state.installed = installed != 0;
  state.registered = registered != 0;
  state.has_frame = has_frame != 0;
  for (double& throttle : state.throttles) {
    if (!reader.get(throttle)) return std::nullopt;
  }
  if (!reader.get(state.icon_state)) return std::nullopt;
  for (double& travel : state.lever_travel) {
    if (!reader.get(travel)) return std::nullopt;
  }
  std::uint32_t count = 0;
  if (!reader.get_count(count, sizeof(ID) + sizeof(SINT32))) return std::nullopt;
  state.events.resize(count);
  for (SentEvent& event : state.events) {
    reader.get(event.event_id);
    reader.get(event.value);
  }
  if (!reader.get_count(count, sizeof(PIXBOX) + 21)) return std::nullopt;
  state.areas.resize(count);
  for (MouseArea& area : state.areas) {
    std::uint8_t child = 0;
    reader.get(area.box);
    reader.get(area.cursor);
    reader.get(area.help_id);
    reader.get(area.mouse_flags);
    reader.get(area.depth);
    reader.get(area.number);
    reader.get(child);
    area.child = child != 0;
  }
  if (!reader.get_count(count, sizeof(ID) + sizeof(double) + sizeof(std::uint64_t))) {
    return std::nullopt;
  }
  state.bound.resize(count);
  for (VariableRead& variable : state.bound) {
    reader.get(variable.token);
    reader.get(variable.value);
    reader.get(variable.reads);
  }
  if (!reader.done() || state.size.width < 0 || state.size.height < 0 ||
      state.size.width > limits::DISPLAY_SIZE_MAX || state.size.height > limits::DISPLAY_SIZE_MAX ||
      state.frame_slot > 1) {
    return std::nullopt;
  }
  return state;
}

std::vector<unsigned char> encode(const GaugeLoaded& loaded) {
  Writer writer;
  writer.put_text(loaded.name);
  writer.put(static_cast<std::int32_t>(loaded.icon_states));
  writer.put(static_cast<std::uint32_t>(loaded.problems.size()));
  for (const std::string& problem : loaded.problems) {
    writer.put_text(problem);
  }
  return writer.out;
}

std::optional<GaugeLoaded> decode_loaded(const std::vector<unsigned char>& bytes) {
  Reader reader(bytes);
  GaugeLoaded loaded;
  std::int32_t icon_states = 1;
  std::uint32_t count = 0;
  if (!reader.get_text(loaded.name) || !reader.get(icon_states) || !reader.get_count(count, 4)) {
    return std::nullopt;
  }
  loaded.icon_states = icon_states;
  loaded.problems.resize(count);
  for (std::string& problem : loaded.problems) {
    if (!reader.get_text(problem)) return std::nullopt;
  }
  if (!reader.done()) return std::nullopt;
  return loaded;
}

const MouseArea* area_at(const std::vector<MouseArea>& areas, int x, int y) {
  const MouseArea* under = nullptr;
  for (const MouseArea& area : areas) {
    if (contains(area.box, x, y) && (under == nullptr || area.depth >= under->depth)) {
      under = &area;
    }
  }
  return under;
}

SINT32 cursor_at(const std::vector<MouseArea>& areas, bool registered, int x, int y) {
  SINT32 cursor = CURSOR_NONE;
  std::uint32_t depth = 0;
  for (const MouseArea& area : areas) {
    if (area.cursor != CURSOR_NONE && contains(area.box, x, y) &&
        (cursor == CURSOR_NONE || area.depth >= depth)) {
      cursor = area.cursor;
      depth = area.depth;
    }
  }
  return registered ? cursor : CURSOR_NONE;
}

UINT32 help_at(const std::vector<MouseArea>& areas, bool registered, int x, int y) {
  UINT32 help = 0;
  std::uint32_t depth = 0;
  for (const MouseArea& area : areas) {
    if (area.help_id != 0 && contains(area.box, x, y) && (help == 0 || area.depth >= depth)) {
      help = area.help_id;
      depth = area.depth;
    }
  }
  return registered ? help : 0;
}

}  // namespace protocol
