#include "panel/host/services.h"

namespace {

ServedParts served{};

void HOST_API element_list_query(ELEMENT_HEADER*) {}
void HOST_API element_list_install(ELEMENT_HEADER* root, void* resource_handle) {
  served.elements->install(root, resource_handle);
}
void HOST_API element_list_initialize(ELEMENT_HEADER*) {}
void HOST_API element_list_update(ELEMENT_HEADER* root) { served.elements->update(root); }
void HOST_API element_list_generate(ELEMENT_HEADER*, UINT32) {}
void HOST_API element_list_plot(ELEMENT_HEADER* root) { served.elements->plot(root); }
void HOST_API element_list_erase(ELEMENT_HEADER*) {}
void HOST_API element_list_kill(ELEMENT_HEADER* root) { served.elements->kill(root); }
void HOST_API mouse_list_install(MOUSERECT* rects, GAUGEHDR* header, PIXPOINT* size) {
  served.mouse->install(rects, header, size, served.elements->design_size());
}
void HOST_API mouse_list_register(MOUSERECT* rects, GAUGEHDR* header) {
  served.mouse->register_list(rects, header);
}
void HOST_API mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* header) {
  served.mouse->unregister_list(rects, header);
}
void HOST_API panel_window_toggle(UINT32) {}
UINT32 HOST_API trigger_key_event(ID event_id, UINT32 value) {
  return served.variables->trigger(event_id, value);
}

PANELS table{element_list_query,  element_list_install,  element_list_initialize,
             element_list_update, element_list_generate, element_list_plot,
             element_list_erase,  element_list_kill,     mouse_list_install,
             mouse_list_register, mouse_list_unregister, panel_window_toggle,
             trigger_key_event};

}  // namespace

bool serve(const ServedParts& parts) {
  if (served.elements != nullptr) {
    return false;
  }
  served = parts;
  return true;
}

void stop_serving() { served = ServedParts{}; }

PANELS& service_table() { return table; }
