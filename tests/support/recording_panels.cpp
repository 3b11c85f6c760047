/*
 * Fills a host service table with plain functions that log their calls in one shared recorder and
 * then imitate just enough of the host for a gauge to run. Install attaches the background image,
 * update walks the element chain and runs the callbacks, and kill detaches the image again. Tests
 * set the variable maps before an update and read the logs and results afterwards. The recorder
 * lives as long as the process, so state carries over until reset is called.
 */
#include "tests/support/recording_panels.h"

namespace {

RecordingPanels& fake() { return RecordingPanels::instance(); }

void record(const char* service, std::vector<std::uintptr_t> args) {
  fake().calls.push_back({service, std::move(args)});
}

void HOST_API query(ELEMENT_HEADER* root) { record("element_list_query", {arg(root)}); }

void HOST_API install(ELEMENT_HEADER* root, void* resource_handle) {
  record("element_list_install", {arg(root), arg(resource_handle)});
  // The cast needs the root to be an ELEMENT_STATIC_IMAGE. The element points at the recorder's
  // own image, so a later change to root_image shows without another install.
  if (fake().give_root_image) {
    reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root)->image_data = &fake().root_image;
  }
}

void HOST_API initialize(ELEMENT_HEADER* root) { record("element_list_initialize", {arg(root)}); }

void HOST_API update(ELEMENT_HEADER* root) {
  record("element_list_update", {arg(root)});
  auto& host = fake();
  host.last_update_results.clear();
  for (ELEMENT_HEADER* element : element_chain(root)) {
    if (element->element_type == ELEMENT_TYPE_SLIDER) {
      auto* slider = reinterpret_cast<ELEMENT_SLIDER*>(element);
      if (slider->callback_y != nullptr) {
        // The value must be in place before the callback runs, as the callback is handed only the
        // variable's address. A token the test never set reads as 0, because operator[] inserts a
        // zero entry.
        slider->source_var_y.var_value.n = host.float_variables[slider->source_var_y.id];
        host.last_update_results.emplace_back(element, slider->callback_y(&slider->source_var_y));
      }
    } else if (element->element_type == ELEMENT_TYPE_ICON) {
      auto* icon = reinterpret_cast<ELEMENT_ICON*>(element);
      if (icon->callback != nullptr) {
        icon->source_var.var_value.d = host.integer_variables[icon->source_var.id];
        host.last_update_results.emplace_back(element, icon->callback(&icon->source_var));
      }
    }
  }
}

void HOST_API generate(ELEMENT_HEADER* root, UINT32 phase) {
  record("element_list_generate", {arg(root), phase});
}

void HOST_API plot(ELEMENT_HEADER* root) { record("element_list_plot", {arg(root)}); }

void HOST_API erase(ELEMENT_HEADER* root) { record("element_list_erase", {arg(root)}); }

void HOST_API kill(ELEMENT_HEADER* root) {
  record("element_list_kill", {arg(root)});
  reinterpret_cast<ELEMENT_STATIC_IMAGE*>(root)->image_data = nullptr;
}

void HOST_API mouse_install(MOUSERECT* rects, GAUGEHDR* header, PIXPOINT* size) {
  record("mouse_list_install", {arg(rects), arg(header), arg(size)});
  fake().fitted_size = *size;
}

void HOST_API mouse_register(MOUSERECT* rects, GAUGEHDR* header) {
  record("mouse_list_register", {arg(rects), arg(header)});
}

void HOST_API mouse_unregister(MOUSERECT* rects, GAUGEHDR* header) {
  record("mouse_list_unregister", {arg(rects), arg(header)});
}

void HOST_API window_toggle(UINT32 window_id) { record("panel_window_toggle", {window_id}); }

UINT32 HOST_API key_event(ID event_id, UINT32 value) {
  record("trigger_key_event", {event_id, value});
  // The cast brings back negative values: 0xFFFFF000 is kept here as -4096.
  fake().key_events.push_back({event_id, static_cast<SINT32>(value)});
  return 0;
}

}  // namespace

RecordingPanels::RecordingPanels() { reset(); }

RecordingPanels& RecordingPanels::instance() {
  static RecordingPanels panels;
  return panels;
}

void RecordingPanels::reset() {
  // The initialisers are positional, so their order must match the members of PANELS.
  table =
      PANELS{query, install,       initialize,     update,           generate,      plot,     erase,
             kill,  mouse_install, mouse_register, mouse_unregister, window_toggle, key_event};
  calls.clear();
  key_events.clear();
  float_variables.clear();
  integer_variables.clear();
  last_update_results.clear();
  root_image = IMAGE{0, nullptr, {170, 286}};
  give_root_image = true;
  fitted_size.reset();
}

std::vector<std::string> RecordingPanels::service_names() const {
  std::vector<std::string> names;
  for (const auto& call : calls) {
    names.push_back(call.service);
  }
  return names;
}

std::optional<FLOAT64> RecordingPanels::last_result_for(const ELEMENT_HEADER* element) const {
  // An element whose callback did not run in the last update has no entry and gives nullopt, which
  // differs from a result of 0.
  for (const auto& [each, result] : last_update_results) {
    if (each == element) {
      return result;
    }
  }
  return std::nullopt;
}

std::vector<ELEMENT_HEADER*> element_chain(ELEMENT_HEADER* root) {
  std::vector<ELEMENT_HEADER*> chain;
  // Only the first entry of each next_element list is followed. The cap of 64 ends the walk even
  // if the chain loops back on itself.
  for (ELEMENT_HEADER* element = root; element != nullptr && chain.size() < 64;) {
    chain.push_back(element);
    element = element->next_element != nullptr ? element->next_element[0] : nullptr;
  }
  return chain;
}
