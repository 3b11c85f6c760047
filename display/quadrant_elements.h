// The gauge's element tree: the quadrant background, the four levers and the
// bottom icon, chained in drawing order from `quadrant_background`. The
// lifecycle routines hand the chain to the host; the host fills the images
// and variable values.
#pragma once

#include "host/host_abi.h"

extern ELEMENT_STATIC_IMAGE quadrant_background;
extern ELEMENT_SLIDER lever_1;
extern ELEMENT_SLIDER lever_2;
extern ELEMENT_SLIDER lever_3;
extern ELEMENT_SLIDER lever_4;
extern ELEMENT_ICON bottom_icon;

extern FAILURE_RECORD lever_failure_list[ENGINE_COUNT][2];

inline constexpr FLAGS32 ELEMENT_IMAGE_FLAGS = 0x3;
inline constexpr FLAGS32 IMAGE_FLAG_BIT_30 = 0x40000000;
inline constexpr FLOAT64 LEVER_Y_SCALE = -0.0061;
inline constexpr UINT32 LEVER_FAILURE_KEY = 2;
inline constexpr UINT32 LEVER_FAILURE_ACTION = 0;

// Clears bit 30 of the icon's own image flags and returns variable 1's
// integer value.
FLOAT64 HOST_API bottom_icon_cb(MODULE_VAR* var);
