// The panel host's records and service table, laid out field for field as
// the host expects them, with the host's own codes for their fields. Shared
// by the gauge module (which fills and reads these records) and by the
// stand-in panel host (which serves them); what this gauge puts into them
// lives with the gauge's code. On i686 every offset and size is checked
// right after its record; the native test build keeps the same field order
// with the machine's own sizes.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__i386__)
// With stdcall the called function removes its own arguments from the stack, so caller and callee
// must agree. The macro therefore belongs on the function pointer types in these records as well
// as on each function stored in them.
#define HOST_API __attribute__((stdcall))
// A layout fact of the host's 32-bit interface; the native build has its own.
#define I686_LAYOUT(condition) static_assert(condition)
#else
#define HOST_API
// Drops the condition instead of testing it, since the 32-bit numbers would fail with 8-byte
// pointers. A layout mistake therefore shows only in an i686 build.
#define I686_LAYOUT(condition) static_assert(true)
#endif

using UINT32 = std::uint32_t;
using SINT32 = std::int32_t;
using FLAGS32 = std::uint32_t;
using ID = std::uint32_t;
using FLOAT64 = double;

// The offsets below count each pointer as one 4-byte word, so this has to hold before the others
// can.
I686_LAYOUT(sizeof(void*) == 4);

// Serves for positions and for sizes: in IMAGE's dim, x is the width and y the height. Both are
// signed, so a pointer position may be negative.
struct PIXPOINT {
  SINT32 x;
  SINT32 y;
};
I686_LAYOUT(sizeof(PIXPOINT) == 8 && offsetof(PIXPOINT, y) == 4);

struct PIXBOX {
  SINT32 x;
  SINT32 y;
  SINT32 width;
  SINT32 height;
};
I686_LAYOUT(sizeof(PIXBOX) == 16 && offsetof(PIXBOX, y) == 4 && offsetof(PIXBOX, width) == 8 &&
            offsetof(PIXBOX, height) == 12);

// Declared ahead because the service table and the gauge header point to these records before
// their definitions; a pointer needs no complete type.
struct GAUGEHDR;
struct ELEMENT_HEADER;
struct MOUSERECT;

// Host-owned picture of an element. The module reads only `dim`; the host
// may keep more after it.
struct IMAGE {
  FLAGS32 flags;
  void* pixels;
  PIXPOINT dim;
};
// Only offsets are checked, not the size, because the host's record may be longer. Reach an IMAGE
// through the host's pointer and don't step through an array of them.
I686_LAYOUT(offsetof(IMAGE, pixels) == 4 && offsetof(IMAGE, dim) == 8);

// The members share offset 0 and nothing here tells which one is valid; the reader must know from
// the variable. The levers read n, the icon the 32-bit integer. On i686 the integers overlay the
// low half of the double, so reading the wrong member gives a meaningless number, not an error.
union MODULE_VAR_VALUE {
  FLOAT64 n;
  SINT32 d;
  UINT32 u;
};

// Four 4-byte words come first, which puts var_value at 16 and var_old at 24, both multiples of 8,
// with no padding.
struct MODULE_VAR {
  ID id;
  void* var_ptr;
  UINT32 var_type;
  UINT32 reserved;
  MODULE_VAR_VALUE var_value;
  MODULE_VAR_VALUE var_old;
};
// The alignment half is not redundant. Some i386 ABIs align a double inside a record to 4 bytes,
// and the size and offsets here would still come out the same; only alignof tells the difference.
I686_LAYOUT(sizeof(MODULE_VAR) == 32 && alignof(MODULE_VAR) == 8);
I686_LAYOUT(offsetof(MODULE_VAR, var_ptr) == 4);
I686_LAYOUT(offsetof(MODULE_VAR, var_type) == 8);
I686_LAYOUT(offsetof(MODULE_VAR, reserved) == 12);
I686_LAYOUT(offsetof(MODULE_VAR, var_value) == 16);
I686_LAYOUT(offsetof(MODULE_VAR, var_old) == 24);

using ELEMENT_CALLBACK = FLOAT64 HOST_API (*)(MODULE_VAR* var);
using MOUSE_HANDLER = SINT32 HOST_API (*)(PIXPOINT* point, FLAGS32 mouse_flags);

// The host and the module find a service by its place in the table, not by name. Inserting,
// removing or swapping an entry would send later calls to the wrong function, with the wrong
// arguments. Thirteen pointers of 4 bytes make the 52 checked below.
struct PANELS {
  void HOST_API (*element_list_query)(ELEMENT_HEADER* root);
  void HOST_API (*element_list_install)(ELEMENT_HEADER* root, void* resource_handle);
  void HOST_API (*element_list_initialize)(ELEMENT_HEADER* root);
  void HOST_API (*element_list_update)(ELEMENT_HEADER* root);
  void HOST_API (*element_list_generate)(ELEMENT_HEADER* root, UINT32 phase);
  void HOST_API (*element_list_plot)(ELEMENT_HEADER* root);
  void HOST_API (*element_list_erase)(ELEMENT_HEADER* root);
  void HOST_API (*element_list_kill)(ELEMENT_HEADER* root);
  void HOST_API (*mouse_list_install)(MOUSERECT* rects, GAUGEHDR* header, PIXPOINT* size);
  void HOST_API (*mouse_list_register)(MOUSERECT* rects, GAUGEHDR* header);
  void HOST_API (*mouse_list_unregister)(MOUSERECT* rects, GAUGEHDR* header);
  void HOST_API (*panel_window_toggle)(UINT32 window_id);
  // The value is unsigned in transit but may carry a signed number as its bit pattern: -1 travels
  // as 0xFFFFFFFF and the receiver casts it back to SINT32.
  UINT32 HOST_API (*trigger_key_event)(ID event_id, UINT32 value);
};
I686_LAYOUT(sizeof(PANELS) == 52);
I686_LAYOUT(offsetof(PANELS, element_list_query) == 0);
I686_LAYOUT(offsetof(PANELS, element_list_install) == 4);
I686_LAYOUT(offsetof(PANELS, element_list_initialize) == 8);
I686_LAYOUT(offsetof(PANELS, element_list_update) == 12);
I686_LAYOUT(offsetof(PANELS, element_list_generate) == 16);
I686_LAYOUT(offsetof(PANELS, element_list_plot) == 20);
I686_LAYOUT(offsetof(PANELS, element_list_erase) == 24);
I686_LAYOUT(offsetof(PANELS, element_list_kill) == 28);
I686_LAYOUT(offsetof(PANELS, mouse_list_install) == 32);
I686_LAYOUT(offsetof(PANELS, mouse_list_register) == 36);
I686_LAYOUT(offsetof(PANELS, mouse_list_unregister) == 40);
I686_LAYOUT(offsetof(PANELS, panel_window_toggle) == 44);
I686_LAYOUT(offsetof(PANELS, trigger_key_event) == 48);

// Two pairs of id and address, 8 bytes each. PANELSentry is written by the host at run time, so
// the record must be writable and no service may be called before that has happened.
struct GAUGESIMPORT {
  ID panels_id;
  PANELS* PANELSentry;
  ID end_id;
  void* end_entry;
};
I686_LAYOUT(sizeof(GAUGESIMPORT) == 16);
I686_LAYOUT(offsetof(GAUGESIMPORT, PANELSentry) == 4);
I686_LAYOUT(offsetof(GAUGESIMPORT, end_id) == 8);
I686_LAYOUT(offsetof(GAUGESIMPORT, end_entry) == 12);

// The import id under which the host writes its PANELS address.
inline constexpr ID PANELS_IMPORT_ID = 0x0F;

struct GAUGEHDR {
  UINT32 gauge_header_version;
  char* gauge_name;
  // Points to an array of header pointers, not to a header, the same double step as next_element
  // in ELEMENT_HEADER.
  ELEMENT_HEADER** elements_list;
  void HOST_API (*query_routine)();
  void HOST_API (*install_routine)(void* resource_handle);
  void HOST_API (*initialize_routine)();
  void HOST_API (*update_routine)();
  void HOST_API (*generate_routine)(UINT32 phase);
  void HOST_API (*draw_routine)();
  void HOST_API (*kill_routine)();
  void* reserved;
  UINT32 size_x_mm;
  // Sixteen words complete the record: 48 + 16 * 4 = 112 bytes.
  UINT32 host_words[16];
};
I686_LAYOUT(sizeof(GAUGEHDR) == 112);
I686_LAYOUT(offsetof(GAUGEHDR, gauge_name) == 4);
I686_LAYOUT(offsetof(GAUGEHDR, elements_list) == 8);
I686_LAYOUT(offsetof(GAUGEHDR, query_routine) == 12);
I686_LAYOUT(offsetof(GAUGEHDR, install_routine) == 16);
I686_LAYOUT(offsetof(GAUGEHDR, initialize_routine) == 20);
I686_LAYOUT(offsetof(GAUGEHDR, update_routine) == 24);
I686_LAYOUT(offsetof(GAUGEHDR, generate_routine) == 28);
I686_LAYOUT(offsetof(GAUGEHDR, draw_routine) == 32);
I686_LAYOUT(offsetof(GAUGEHDR, kill_routine) == 36);
I686_LAYOUT(offsetof(GAUGEHDR, reserved) == 40);
I686_LAYOUT(offsetof(GAUGEHDR, size_x_mm) == 44);
I686_LAYOUT(offsetof(GAUGEHDR, host_words) == 48);

struct GAUGESLINKAGE {
  ID ModuleID;
  void HOST_API (*ModuleInit)();
  void HOST_API (*ModuleDeinit)();
  FLAGS32 ModuleFlags;
  UINT32 ModulePriority;
  UINT32 ModuleVersion;
  // The array lies inside the record, so its length is part of the layout: 24 + 2 * 4 = 32 bytes.
  GAUGEHDR* gauge_header_ptr[2];
};
I686_LAYOUT(sizeof(GAUGESLINKAGE) == 32);
I686_LAYOUT(offsetof(GAUGESLINKAGE, ModuleInit) == 4);
I686_LAYOUT(offsetof(GAUGESLINKAGE, ModuleDeinit) == 8);
I686_LAYOUT(offsetof(GAUGESLINKAGE, ModuleFlags) == 12);
I686_LAYOUT(offsetof(GAUGESLINKAGE, ModulePriority) == 16);
I686_LAYOUT(offsetof(GAUGESLINKAGE, ModuleVersion) == 20);
I686_LAYOUT(offsetof(GAUGESLINKAGE, gauge_header_ptr) == 24);

// A list of these carries no count. The element header points to the first record and a record of
// zeros ends the list, so an added entry must go before that one.
struct FAILURE_RECORD {
  UINT32 failure_key;
  UINT32 action;
};
I686_LAYOUT(sizeof(FAILURE_RECORD) == 8 && offsetof(FAILURE_RECORD, action) == 4);

// Element kinds, the first field of every element record.
inline constexpr UINT32 ELEMENT_TYPE_STATIC_IMAGE = 0;
inline constexpr UINT32 ELEMENT_TYPE_SLIDER = 3;
inline constexpr UINT32 ELEMENT_TYPE_ICON = 4;

// Must stay the first member of every element record: the chain holds only header addresses, and
// element_type tells which larger record surrounds the header. Its 60 bytes plus the image pointer
// that follows bring the next field to 64, a multiple of 8, as MODULE_VAR needs.
struct ELEMENT_HEADER {
  UINT32 element_type;
  UINT32 resource_id;
  PIXPOINT position;
  PIXPOINT previous_position;
  PIXPOINT ofs;
  GAUGEHDR* gauge_header;
  ELEMENT_HEADER* previous_element;
  // Address of a null-ended array of successors, or null for an element with none, such as the
  // last in a chain.
  ELEMENT_HEADER** next_element;
  FAILURE_RECORD* failure_systems;
  // Not constant after load: a callback may change it, as the bottom icon's does on each call.
  FLAGS32 image_flags;
  FLAGS32 aux_image_flags;
  UINT32 reserved;
};
I686_LAYOUT(sizeof(ELEMENT_HEADER) == 60);
I686_LAYOUT(offsetof(ELEMENT_HEADER, resource_id) == 4);
I686_LAYOUT(offsetof(ELEMENT_HEADER, position) == 8);
I686_LAYOUT(offsetof(ELEMENT_HEADER, previous_position) == 16);
I686_LAYOUT(offsetof(ELEMENT_HEADER, ofs) == 24);
I686_LAYOUT(offsetof(ELEMENT_HEADER, gauge_header) == 32);
I686_LAYOUT(offsetof(ELEMENT_HEADER, previous_element) == 36);
I686_LAYOUT(offsetof(ELEMENT_HEADER, next_element) == 40);
I686_LAYOUT(offsetof(ELEMENT_HEADER, failure_systems) == 44);
I686_LAYOUT(offsetof(ELEMENT_HEADER, image_flags) == 48);
I686_LAYOUT(offsetof(ELEMENT_HEADER, aux_image_flags) == 52);
I686_LAYOUT(offsetof(ELEMENT_HEADER, reserved) == 56);

struct ELEMENT_STATIC_IMAGE {
  ELEMENT_HEADER header;
  IMAGE* image_data;
  UINT32 host_words[4];
};
I686_LAYOUT(sizeof(ELEMENT_STATIC_IMAGE) == 80);
I686_LAYOUT(offsetof(ELEMENT_STATIC_IMAGE, image_data) == 60);
I686_LAYOUT(offsetof(ELEMENT_STATIC_IMAGE, host_words) == 64);

// After the image pointer come two halves of equal shape, x at 64 and y at 112. Each takes 32 + 8
// + 4 + 4 = 48 bytes. A half is unused when its callback is null and its scale zero, as the
// levers' x half is.
struct ELEMENT_SLIDER {
  ELEMENT_HEADER header;
  IMAGE* image_data;
  MODULE_VAR source_var_x;
  FLOAT64 scale_x;
  ELEMENT_CALLBACK callback_x;
  // Fills the word after the callback, so that source_var_y starts at 112 and stays 8-byte
  // aligned.
  UINT32 reserved_x;
  MODULE_VAR source_var_y;
  FLOAT64 scale_y;
  ELEMENT_CALLBACK callback_y;
  UINT32 reserved_y;
  UINT32 host_words[4];
};
I686_LAYOUT(sizeof(ELEMENT_SLIDER) == 176);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, image_data) == 60);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, source_var_x) == 64);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, scale_x) == 96);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, callback_x) == 104);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, reserved_x) == 108);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, source_var_y) == 112);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, scale_y) == 144);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, callback_y) == 152);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, reserved_y) == 156);
I686_LAYOUT(offsetof(ELEMENT_SLIDER, host_words) == 160);

// An icon carries ten settings words after its callback; the sixth is the
// number of images the host loads, numbered on from the element's bitmap.
inline constexpr std::size_t ICON_SETTING_COUNT = 10;
inline constexpr std::size_t ICON_IMAGE_COUNT_SETTING = 5;

struct ELEMENT_ICON {
  ELEMENT_HEADER header;
  IMAGE* image_data;
  MODULE_VAR source_var;
  ELEMENT_CALLBACK callback;
  UINT32 settings[ICON_SETTING_COUNT];
  UINT32 host_words[5];
};
I686_LAYOUT(sizeof(ELEMENT_ICON) == 160);
I686_LAYOUT(offsetof(ELEMENT_ICON, image_data) == 60);
I686_LAYOUT(offsetof(ELEMENT_ICON, source_var) == 64);
I686_LAYOUT(offsetof(ELEMENT_ICON, callback) == 96);
I686_LAYOUT(offsetof(ELEMENT_ICON, settings) == 100);
// Ties the named index to the byte offset: 100 + 4 * 5 = 120. Changing either the index or the
// fields before the settings breaks the build.
I686_LAYOUT(offsetof(ELEMENT_ICON, settings) + 4 * ICON_IMAGE_COUNT_SETTING == 120);
I686_LAYOUT(offsetof(ELEMENT_ICON, host_words) == 140);

// Mouse rectangle kinds.
inline constexpr UINT32 MOUSE_RECT_EOL = 0;
// The mouse services take a rectangle array without a length, so the list has to end with a record
// of kind MOUSE_RECT_EOL.
inline constexpr UINT32 MOUSE_RECT_PARENT = 1;
inline constexpr UINT32 MOUSE_RECT_CHILD = 2;
inline constexpr UINT32 MOUSE_RECT_END_PARENT = 3;

// Cursors: none of the rectangle's own, or the host's hand.
inline constexpr SINT32 CURSOR_NONE = -1;
inline constexpr SINT32 CURSOR_HAND = 5;

// Mouse flags: a rectangle asks for these reports; a handler is told which.
inline constexpr FLAGS32 MOUSE_LEFTSINGLE = 0x20000000;
// Each flag is a single bit, so a rectangle can ask for both: 0x20000000 | 0x00800000 is
// 0x20800000.
inline constexpr FLAGS32 MOUSE_LEFTDRAG = 0x00800000;

// The box is held by value, so its 16 bytes push cursor to offset 20. In all there are eleven
// 4-byte words, 44 bytes, and this is the step from one rectangle to the next in a list.
struct MOUSERECT {
  UINT32 rect_type;
  PIXBOX relative_box;
  SINT32 cursor;
  UINT32 help_id;
  FLAGS32 mouse_flags;
  ID event_id;
  MOUSE_HANDLER mouse_function;
  void* api_data;
};
I686_LAYOUT(sizeof(MOUSERECT) == 44);
I686_LAYOUT(offsetof(MOUSERECT, relative_box) == 4);
I686_LAYOUT(offsetof(MOUSERECT, cursor) == 20);
I686_LAYOUT(offsetof(MOUSERECT, help_id) == 24);
I686_LAYOUT(offsetof(MOUSERECT, mouse_flags) == 28);
I686_LAYOUT(offsetof(MOUSERECT, event_id) == 32);
I686_LAYOUT(offsetof(MOUSERECT, mouse_function) == 36);
I686_LAYOUT(offsetof(MOUSERECT, api_data) == 40);
