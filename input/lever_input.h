// The gauge's mouse rectangles and the lever strips' handlers: a press or a
// drag on engine n's strip sends engine n's throttle key event with a value
// taken from the pointer's height against the displayed background height.
#pragma once

#include "display/engines.h"
#include "display/lever_smoothing.h"
#include "display/quadrant_elements.h"
#include "host/host_abi.h"
#include "host/host_services.h"

inline constexpr unsigned QUADRANT_MOUSE_RECT_COUNT = 9;

extern MOUSERECT quadrant_mouse_rects[QUADRANT_MOUSE_RECT_COUNT];

// The range of a throttle key event's value, and of what the simulator
// reports as a throttle lever position.
inline constexpr SINT32 THROTTLE_MAX = 16383;
inline constexpr SINT32 THROTTLE_MIN = -4096;
// The host's help text for the gauge-wide rectangle.
inline constexpr UINT32 QUADRANT_HELP_ID = 0xA509;

// Engine n's throttle is set by key event 0x1011C + n - 1.
inline constexpr ID KEY_THROTTLE1_SET = 0x1011C;

constexpr ID throttle_set_event(unsigned engine) { return KEY_THROTTLE1_SET + (engine - 1); }

// The throttle value for a pointer at height y over a background displayed
// `height` pixels high (height >= 1): (height - y) * 16383 / height,
// truncated toward zero and bounded to -4096 ... 16383.
//
// Worked in doubles so that no y, however far off the gauge, can overflow:
// height - y and its product with 16383 are exact (under 2^47), and the one
// rounded step, the division, cannot carry an in-range quotient across an
// integer, since a non-integer quotient lies at least 1/height from one while
// the rounding error below 16384 is at most 2^-40. So the result is the exact
// truncated quotient, bounded, for every 32-bit height and y.
constexpr SINT32 lever_value_from_height(SINT32 height, SINT32 y) {
  const FLOAT64 distance = static_cast<FLOAT64>(height) - static_cast<FLOAT64>(y);
  FLOAT64 value = distance * THROTTLE_MAX / static_cast<FLOAT64>(height);
  if (value > THROTTLE_MAX) {
    value = THROTTLE_MAX;
  }
  if (value < THROTTLE_MIN) {
    value = THROTTLE_MIN;
  }
  return static_cast<SINT32>(value);
}

// Sends the throttle event `event` for a pointer at `point`'s height, unless
// the background image is missing or has no height. Always returns 0. The
// handlers' one body: on i686 the event comes in a register and the handler's
// own arguments stay on the stack where the host put them, so each handler
// is a load of its event and a jump here.
SINT32 LEVER_BODY_API send_lever_value(ID event, PIXPOINT* point, FLAGS32 mouse_flags);

template <unsigned Engine>
SINT32 HOST_API lever_mouse_cb(PIXPOINT* point, FLAGS32 mouse_flags) {
  static_assert(Engine >= 1 && Engine <= ENGINE_COUNT);
  return send_lever_value(throttle_set_event(Engine), point, mouse_flags);
}
