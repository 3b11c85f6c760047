// The worker's side of the view: loads the module (and, for a reload, runs
// check's life on it first), says it is loaded, then answers the view's
// requests one at a time, each with the gauge's state; a refresh's frame
// goes through memory both processes map.
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/protocol/gauge_service.h"
#include "panel/protocol/messages.h"
#include "panel/protocol/pipe.h"
#include "panel/protocol/worker_start.h"
#include "panel/simulator/simulator_names.h"
#include "panel/worker/channel.h"
#include "panel/worker/leftovers.h"
#include "panel/worker/work.h"

namespace {

// The frame's shared memory: two slots of the displayed size, a new mapping
// whenever the size grows past the one there is.
class FrameShare {
 public:
  ~FrameShare() { release(); }

  // Writes the frame into the slot not written last; gives the slot.
  std::uint32_t put(const Frame& frame) {
    const std::size_t bytes = frame.pixels.size() * sizeof(dib::Colour);
    if (bytes > slot_bytes_ || view_ == nullptr) {
      release();
      name_ = "Local\\panel-frame-" + std::to_string(GetCurrentProcessId()) + "-" +
              std::to_string(++made_);
      const std::size_t total = 2 * (bytes > 0 ? bytes : 1);
      mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                    static_cast<DWORD>(total), name_.c_str());
      view_ = mapping_ == nullptr ? nullptr : MapViewOfFile(mapping_, FILE_MAP_ALL_ACCESS, 0, 0, 0);
      if (view_ == nullptr) {
        throw PanelError("panel", "cannot share the frame with the view");
      }
      slot_bytes_ = bytes > 0 ? bytes : 1;
    }
    slot_ ^= 1u;
    std::memcpy(static_cast<unsigned char*>(view_) + slot_ * slot_bytes_, frame.pixels.data(),
                bytes);
    return slot_;
  }
  const std::string& name() const { return name_; }

 private:
  void release() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    view_ = nullptr;
    mapping_ = nullptr;
  }
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
  std::size_t slot_bytes_ = 0;
  std::uint32_t slot_ = 1;
  unsigned made_ = 0;
  std::string name_;
};

// The variables the chain binds with a callback: those the host reads for
// the gauge each refresh, in the chain's order, each once.
std::vector<ID> bound_variables(PanelHost& host) {
  std::vector<ID> bound;
  const auto binds = [&bound](const MODULE_VAR& var, const void* callback) {
    if (callback != nullptr && std::find(bound.begin(), bound.end(), var.id) == bound.end()) {
      bound.push_back(var.id);
    }
  };
  for (ELEMENT_HEADER* element : host.chain()) {
    if (element->element_type == ELEMENT_TYPE_ICON) {
      const auto& icon = reinterpret_cast<const ELEMENT_ICON&>(*element);
      binds(icon.source_var, reinterpret_cast<const void*>(icon.callback));
    } else if (element->element_type == ELEMENT_TYPE_SLIDER) {
      const auto& slider = reinterpret_cast<const ELEMENT_SLIDER&>(*element);
      binds(slider.source_var_x, reinterpret_cast<const void*>(slider.callback_x));
      binds(slider.source_var_y, reinterpret_cast<const void*>(slider.callback_y));
    }
  }
  return bound;
}

protocol::GaugeLoaded loaded_record(PanelHost& host, bool check_first) {
  protocol::GaugeLoaded loaded;
  loaded.name = gauge_name(host.gauge());
  for (ELEMENT_HEADER* element : host.chain()) {
    if (element->element_type == ELEMENT_TYPE_ICON) {
      loaded.icon_states =
          std::max(loaded.icon_states, static_cast<std::int32_t>(image_count(*element)));
    }
  }
  if (check_first) {
    loaded.problems = check_problems(host);
  }
  return loaded;
}

// Does what a request asks; true when it drew a frame.
bool carry_out(PanelHost& host, const protocol::RequestRecord& request) {
  switch (request.kind) {
    case protocol::Request::install:
      if (host.installed()) host.kill();
      host.install();
      break;
    case protocol::Request::tick:
      if (host.installed()) {
        host.refresh();
        return true;
      }
      break;
    case protocol::Request::press:
      host.mouse.press(request.x, request.y);
      break;
    case protocol::Request::drag:
      host.mouse.drag(request.x, request.y);
      break;
    case protocol::Request::release:
      host.mouse.release();
      break;
    case protocol::Request::set:
      host.variables.set(request.token, request.value);
      break;
    case protocol::Request::resize:
      host.resize(DisplaySize{request.x, request.y});
      break;
    case protocol::Request::kill:
      if (host.installed()) host.kill();
      break;
    default:
      break;
  }
  return false;
}

// The gauge as the view shows it after a request, with the frame when it
// drew one and the events sent since the last answer.
protocol::GaugeState state_of(PanelHost& host, protocol::Request answered, bool drew,
                              FrameShare& frames, const std::vector<ID>& bound,
                              std::vector<protocol::SentEvent>& events) {
  protocol::GaugeState state;
  state.answered = answered;
  state.has_frame = drew;
  if (drew) {
    state.frame_slot = frames.put(host.elements.frame);
    state.frame_mapping = frames.name();
    state.size = DisplaySize{host.elements.frame.width, host.elements.frame.height};
  } else {
    state.size = host.elements.display_size();
  }
  state.design = host.elements.design_size();
  state.installed = host.installed();
  state.registered = host.mouse.registered();
  host.read_levers(state.throttles, state.lever_travel);
  state.icon_state = host.variables.get(simulator::ICON_STATE);
  for (const ID token : bound) {
    state.bound.push_back({token, host.variables.get(token), host.variables.reads(token)});
  }
  state.events.swap(events);
  events.clear();
  for (const FittedRect& rect : host.mouse.rects()) {
    protocol::MouseArea area;
    area.box = rect.box;
    area.cursor = rect.rect->cursor;
    area.help_id = rect.rect->help_id;
    area.mouse_flags = rect.rect->mouse_flags;
    area.depth = rect.depth;
    area.number = rect.index + 1;
    area.child = rect.rect->rect_type == MOUSE_RECT_CHILD;
    state.areas.push_back(area);
  }
  return state;
}

// Request after request, each answered with the gauge's state, to quit.
void serve_requests(PanelHost& host, HANDLE requests, const std::vector<ID>& bound) {
  std::vector<protocol::SentEvent> events;
  host.variables.on_event = [&events](const KeyEventRecord& event) {
    events.push_back({event.event_id, event.value});
  };
  FrameShare frames;
  protocol::Packet packet;
  for (;;) {
    if (!protocol::receive(requests, packet)) {
      TerminateProcess(GetCurrentProcess(), 2);  // the view is gone
    }
    const auto request = packet.type == protocol::Message::request
                             ? protocol::decode<protocol::RequestRecord>(packet.bytes)
                             : std::nullopt;
    if (!request) {
      throw PanelError("panel", "the view sent a request the worker cannot read");
    }
    if (request->kind == protocol::Request::quit) {
      return;
    }
    const bool drew = carry_out(host, *request);
    worker::send(state_of(host, request->kind, drew, frames, bound, events));
  }
}

}  // namespace

WorkResult serve_in_worker(void* requests, const Arguments& view, bool check_first) {
  const std::string& path = view.positional.at(0);
  const HostOptions options = host_options(view);
  const Leftovers before = Leftovers::now();
  const void* base = nullptr;
  {
    PanelHost host(path, options);
    host.refuse_unservable(path);
    base = host.module().handle;
    worker::send(loaded_record(host, check_first));
    serve_requests(host, static_cast<HANDLE>(requests), bound_variables(host));
  }
  // Killed, deinitialised and freed: what the module left behind.
  const std::vector<std::string> left = before.left_by_module(base);
  return {left.empty() ? 0 : 1, left.empty() ? "" : panel_line(path, left.front())};
}
