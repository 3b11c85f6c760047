#include "module/gauge_module.h"

#include "display/quadrant_elements.h"
#include "input/lever_input.h"
#include "resources/quadrant_picture_table.h"

extern "C" {
constinit GAUGESIMPORT ImportTable = {PANELS_IMPORT_ID, nullptr, 0, nullptr};

constinit GAUGESLINKAGE Linkage = {
    GAUGE_MODULE_ID, module_init, module_deinit, 0, 0, 0, {&quadrant_gauge_header, nullptr},
};
}

constinit char quadrant_gauge_name[] = "queltTovrThrottles";

constinit ELEMENT_HEADER* quadrant_element_list = &quadrant_background.header;

constinit PIXPOINT quadrant_design_size = {DESIGN_WIDTH, DESIGN_HEIGHT};

constinit GAUGEHDR quadrant_gauge_header = {
    GAUGE_HEADER_VERSION,
    quadrant_gauge_name,
    &quadrant_element_list,
    gauge_query,
    gauge_install,
    gauge_initialize,
    gauge_update,
    gauge_generate,
    gauge_draw,
    gauge_kill,
    nullptr,
    GAUGE_DEFAULT_WIDTH_MM,
    {},
};

void HOST_API module_init() {}

void HOST_API module_deinit() {}

void HOST_API gauge_query() { panels().element_list_query(*quadrant_gauge_header.elements_list); }

void HOST_API gauge_install(void* resource_handle) {
  panels().element_list_install(quadrant_element_list, resource_handle);
  // The background's image exists only once the element tree is installed.
  // A host that made none gets the design size to fit the rectangles to,
  // never an address inside a null image; the handlers send nothing then.
  IMAGE* background = quadrant_background.image_data;
  panels().mouse_list_install(quadrant_mouse_rects, &quadrant_gauge_header,
                              background != nullptr ? &background->dim : &quadrant_design_size);
  panels().mouse_list_register(quadrant_mouse_rects, &quadrant_gauge_header);
}

void HOST_API gauge_initialize() { panels().element_list_initialize(quadrant_element_list); }

void HOST_API gauge_update() { panels().element_list_update(quadrant_element_list); }

void HOST_API gauge_generate(UINT32 phase) {
  panels().element_list_generate(quadrant_element_list, phase);
}

void HOST_API gauge_draw() { panels().element_list_plot(quadrant_element_list); }

void HOST_API gauge_kill() {
  // No handler may run once the tree, whose image the handlers read, is gone.
  panels().mouse_list_unregister(quadrant_mouse_rects, &quadrant_gauge_header);
  panels().element_list_kill(quadrant_element_list);
}

extern "C" int HOST_API gauge_dll_entry(void*, UINT32, void*) { return 1; }
