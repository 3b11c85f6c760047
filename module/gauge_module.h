// The module's boundary with the host: the two exported records, the gauge
// header, the root of the element tree and the lifecycle routines that the
// host calls through the header. Sits on top of the element tree and the
// mouse rectangles, which it hands to the host.
#pragma once

#include "host/host_abi.h"
#include "host/host_services.h"

extern "C" {
extern GAUGESLINKAGE Linkage;
}

extern GAUGEHDR quadrant_gauge_header;
extern ELEMENT_HEADER* quadrant_element_list;
extern char quadrant_gauge_name[];
// The background's design size, 170 x 286: what install hands the mouse
// services when the host left the background without an image.
extern PIXPOINT quadrant_design_size;

// The linkage's module id, the header's version and the gauge's default
// width in millimetres: the values the host's panel system expects of a
// module of this kind.
inline constexpr ID GAUGE_MODULE_ID = 0x13;
inline constexpr UINT32 GAUGE_HEADER_VERSION = 610;
inline constexpr UINT32 GAUGE_DEFAULT_WIDTH_MM = 100;

void HOST_API module_init();
void HOST_API module_deinit();

void HOST_API gauge_query();
void HOST_API gauge_install(void* resource_handle);
void HOST_API gauge_initialize();
void HOST_API gauge_update();
void HOST_API gauge_generate(UINT32 phase);
void HOST_API gauge_draw();
void HOST_API gauge_kill();

// The library's entry routine; the linker names it as the DLL's entry point.
extern "C" int HOST_API gauge_dll_entry(void* instance, UINT32 reason, void* reserved);
