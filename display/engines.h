// The quadrant's four engines, 1 to 4 from left to right, and the host
// variable that carries each one's throttle lever position.
#pragma once

#include "host/host_abi.h"

inline constexpr unsigned ENGINE_COUNT = 4;

// Engine n's throttle lever position is host variable 128 + 35 (n - 1).
inline constexpr ID VAR_THROTTLE_LEVER_POS_1 = 128;
inline constexpr ID VAR_THROTTLE_LEVER_POS_STRIDE = 35;

constexpr ID throttle_lever_var(unsigned engine) {
  return VAR_THROTTLE_LEVER_POS_1 + VAR_THROTTLE_LEVER_POS_STRIDE * (engine - 1);
}
