#include "panel/host/services.h"

#include <exception>
#include <new>
#include <string>

namespace {

ServedParts served{};

// Every entry runs host code on the module's behalf, called from inside the
// module: no exception may cross back into it. A failure is recorded for
// the command to report and the entry returns the host's failure value.
template <typename Body>
void guarded(const char* service, Body body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    record_service_failure(std::string(service) + ": out of memory");
  } catch (const std::exception& error) {
    record_service_failure(std::string(service) + ": " + error.what());
  } catch (...) {
    record_service_failure(std::string(service) + ": failed");
  }
}

// The host reads the chain itself when it needs to, at install and each
// service call, so a query leaves it nothing to find out in advance.
void HOST_API element_list_query(ELEMENT_HEADER*) {}
void HOST_API element_list_install(ELEMENT_HEADER* root, void* resource_handle) {
  guarded("element_list_install", [&] { served.elements->install(root, resource_handle); });
}
// Install has made every picture and cleared every result, so an
// initialized chain is what install left.
void HOST_API element_list_initialize(ELEMENT_HEADER*) {}
void HOST_API element_list_update(ELEMENT_HEADER* root) {
  guarded("element_list_update", [&] { served.elements->update(root); });
}
// Update places each element and plot draws from those places, so there is
// nothing between them to generate, in any phase.
void HOST_API element_list_generate(ELEMENT_HEADER*, UINT32) {}
void HOST_API element_list_plot(ELEMENT_HEADER* root) {
  guarded("element_list_plot", [&] { served.elements->plot(root); });
}
// Each plot draws again, from the kept background up, wherever an element
// was or is now drawn, so nothing drawn before is left to erase.
void HOST_API element_list_erase(ELEMENT_HEADER*) {}
void HOST_API element_list_kill(ELEMENT_HEADER* root) {
  guarded("element_list_kill", [&] { served.elements->kill(root); });
}
void HOST_API mouse_list_install(MOUSERECT* rects, GAUGEHDR* header, PIXPOINT* size) {
  guarded("mouse_list_install",
          [&] { served.mouse->install(rects, header, size, served.elements->design_size()); });
}
void HOST_API mouse_list_register(MOUSERECT* rects, GAUGEHDR* header) {
  guarded("mouse_list_register", [&] { served.mouse->register_list(rects, header); });
}
void HOST_API mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* header) {
  guarded("mouse_list_unregister", [&] { served.mouse->unregister_list(rects, header); });
}
// The stand-in shows one gauge in one window of the command's own and has
// no other panel windows to open or close.
void HOST_API panel_window_toggle(UINT32) {}
UINT32 HOST_API trigger_key_event(ID event_id, UINT32 value) {
  UINT32 result = 0;
  guarded("trigger_key_event", [&] { result = served.variables->trigger(event_id, value); });
  return result;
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

void record_service_failure(const std::string& what) {
  if (served.failures != nullptr) {
    try {
      served.failures->push_back(what);
    } catch (...) {
      // Out of memory even for the note: the entry still returns.
    }
  }
}
