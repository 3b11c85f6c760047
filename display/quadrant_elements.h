// The gauge's element tree: the quadrant background, the four levers and the
// bottom icon, chained in drawing order from `quadrant_background`. The
// lifecycle routines hand the chain to the host; the host fills the images
// and variable values.
#pragma once

#include "display/engines.h"
#include "host/host_abi.h"

// The header of the gauge the elements belong to; every element points back
// to it. Defined with the module's linkage, which lists it.
extern GAUGEHDR quadrant_gauge_header;

extern ELEMENT_STATIC_IMAGE quadrant_background;
extern ELEMENT_SLIDER lever_1;
extern ELEMENT_SLIDER lever_2;
extern ELEMENT_SLIDER lever_3;
extern ELEMENT_SLIDER lever_4;
extern ELEMENT_ICON bottom_icon;

extern FAILURE_RECORD lever_failure_list[ENGINE_COUNT][2];

// Image flags of every element: bits 0 and 1, the host's see-through and
// drawing marks, which the pictures' pure-black areas rely on.
inline constexpr FLAGS32 ELEMENT_IMAGE_FLAGS = 0x3;
// The one flag bit the module changes at run time: the icon clears it on
// itself at every update, whatever set it.
inline constexpr FLAGS32 IMAGE_FLAG_BIT_30 = 0x40000000;
// Design pixels a lever moves per unit of throttle: 16383 lifts it 99.94
// pixels, to the top of the background; negative, since y grows downward.
inline constexpr FLOAT64 LEVER_Y_SCALE = -0.0061;
// Each lever's failure list: one record, the host's failure key 2 with
// action 0, then the ending record.
inline constexpr UINT32 LEVER_FAILURE_KEY = 2;
inline constexpr UINT32 LEVER_FAILURE_ACTION = 0;

// The icon's variable: host variable 1, read as an integer.
inline constexpr ID VAR_BOTTOM_ICON = 1;
// The icon's ten settings words: all zero but the image count, which is 1,
// since its one picture is the only bitmap from its number on.
inline constexpr UINT32 BOTTOM_ICON_IMAGE_COUNT = 1;

// Clears bit 30 of the icon's own image flags and returns variable 1's
// integer value.
FLOAT64 HOST_API bottom_icon_cb(MODULE_VAR* var);
