/*
 * Hosts one gauge module in this process. The constructor fills a table of plain functions, loads
 * the module with it and finds the gauge; after that install, refresh and kill run the gauge's own
 * routines. When the module calls back through the table, the functions reach the host through the
 * static current pointer and pass the work to its elements, mouse or variables. That pointer is
 * why only one host may exist at a time.
 */
#include "panel/panel_host.h"

#include "panel/panel_error.h"

PanelHost* PanelHost::current = nullptr;

namespace {

// Valid only while a host exists, as the pointer is not checked.
PanelHost& host() { return *PanelHost::current; }

// The table entries with empty bodies accept the module's call and do nothing.
void HOST_API element_list_query(ELEMENT_HEADER*) {}
void HOST_API element_list_install(ELEMENT_HEADER* root, void* resource_handle) {
  host().elements.install(root, resource_handle);
}
void HOST_API element_list_initialize(ELEMENT_HEADER*) {}
void HOST_API element_list_update(ELEMENT_HEADER* root) { host().elements.update(root); }
void HOST_API element_list_generate(ELEMENT_HEADER*, UINT32) {}
void HOST_API element_list_plot(ELEMENT_HEADER* root) { host().elements.plot(root); }
void HOST_API element_list_erase(ELEMENT_HEADER*) {}
void HOST_API element_list_kill(ELEMENT_HEADER* root) { host().elements.kill(root); }
void HOST_API mouse_list_install(MOUSERECT* rects, GAUGEHDR* header, PIXPOINT* size) {
  host().mouse.install(rects, header, size, host().elements.design_size());
}
void HOST_API mouse_list_register(MOUSERECT* rects, GAUGEHDR* header) {
  host().mouse.register_list(rects, header);
}
void HOST_API mouse_list_unregister(MOUSERECT* rects, GAUGEHDR* header) {
  host().mouse.unregister_list(rects, header);
}
void HOST_API panel_window_toggle(UINT32) {}
UINT32 HOST_API trigger_key_event(ID event_id, UINT32 value) {
  return host().variables.trigger(event_id, value);
}

}  // namespace

PanelHost::PanelHost(const std::string& module_path, const HostOptions& options) {
  if (current != nullptr) {
    throw PanelError(module_path, "another panel host is running in this process");
  }
  // Filled by position, so the order here must match the order of the entries in PANELS.
  services = PANELS{element_list_query,  element_list_install,  element_list_initialize,
                    element_list_update, element_list_generate, element_list_plot,
                    element_list_erase,  element_list_kill,     mouse_list_install,
                    mouse_list_register, mouse_list_unregister, panel_window_toggle,
                    trigger_key_event};
  elements.set_display_size(options.size);
  elements.backdrop = options.backdrop;
  // Set before the load, so that a call the module makes through the table while loading already
  // finds its host.
  current = this;
  try {
    module_ = LoadedModule::load(module_path, &services);
    gauge_ = module_->find_gauge(options.gauge);
    if (gauge_->elements_list == nullptr || *gauge_->elements_list == nullptr) {
      throw PanelError(module_path, "gauge \"" + gauge_name(*gauge_) + "\" has no element list");
    }
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the module is released and the
    // pointer cleared here. Otherwise every later host would be refused.
    module_.reset();
    current = nullptr;
    throw;
  }
}

// The gauge is killed while its module is still held, and current is cleared last so that
// callbacks made during both steps still find the host.
PanelHost::~PanelHost() {
  if (installed_) {
    kill();
  }
  module_.reset();
  current = nullptr;
}

// The constructor has checked both pointers, so this can dereference without a test.
ELEMENT_HEADER* PanelHost::root() const { return *gauge_->elements_list; }

std::vector<std::string> PanelHost::missing_bitmaps() const {
  std::vector<std::string> missing;
  for (ELEMENT_HEADER* element : chain()) {
    // An element's images have consecutive resource ids: with id 100 and three images, 100, 101
    // and 102 are tried.
    for (unsigned i = 0; i < image_count(*element); ++i) {
      std::string error;
      if (!load_bitmap(module_->handle, element->resource_id + i, error)) {
        missing.push_back(error);
      }
    }
  }
  return missing;
}

void PanelHost::install() {
  elements.install_errors.clear();
  if (gauge_->install_routine != nullptr) {
    gauge_->install_routine(module_->handle);
  }
  // Set between the two routines. If initialize throws, the destructor still runs the kill
  // routine; if install throws, it does not.
  installed_ = true;
  if (gauge_->initialize_routine != nullptr) {
    gauge_->initialize_routine();
  }
}

// The order is fixed: update, generate, then draw. A routine the gauge leaves null is skipped.
void PanelHost::refresh() {
  if (gauge_->update_routine != nullptr) {
    gauge_->update_routine();
  }
  if (gauge_->generate_routine != nullptr) {
    gauge_->generate_routine(phase_);
  }
  if (gauge_->draw_routine != nullptr) {
    gauge_->draw_routine();
  }
}

void PanelHost::kill() {
  if (gauge_->kill_routine != nullptr) {
    gauge_->kill_routine();
  }
  // Released after the kill routine, which may itself still call back to unregister its mouse
  // lists.
  mouse.release();
  installed_ = false;
}

void PanelHost::resize(std::optional<DisplaySize> size) {
  // Copied first because kill() clears installed_. An installed gauge is taken down and installed
  // again around the change; otherwise only the size is set.
  const bool was_installed = installed_;
  if (was_installed) {
    kill();
  }
  elements.set_display_size(size);
  if (was_installed) {
    install();
  }
}

ELEMENT_HEADER* PanelHost::lever(unsigned engine) const {
  for (ELEMENT_HEADER* element : chain()) {
    // The type is tested before the cast, since only a slider element may be read as
    // ELEMENT_SLIDER. The first match in the chain wins, and null means there is none for this
    // engine.
    if (element->element_type == ELEMENT_TYPE_SLIDER &&
        reinterpret_cast<ELEMENT_SLIDER*>(element)->source_var_y.id == throttle_lever_var(engine)) {
      return element;
    }
  }
  return nullptr;
}
