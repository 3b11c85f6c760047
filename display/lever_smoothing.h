// The levers' moving average: each lever keeps the last 18 values that the
// host delivered for it, newest in slot 0, and shows their mean. Called by the
// host through the lever records' y callbacks, once per element-tree update.
#pragma once

#include "display/engines.h"
#include "host/host_abi.h"

// The window: 18 updates, a second of the simulator's refreshes, each sample
// weighing the same; the divisor is the window's length as a double.
inline constexpr unsigned LEVER_HISTORY_LENGTH = 18;
inline constexpr FLOAT64 LEVER_HISTORY_DIVISOR = 18.0;

using lever_history_t = FLOAT64[LEVER_HISTORY_LENGTH];

// One history per lever, engine n at index n - 1; zero at load, never reset.
extern lever_history_t lever_history[ENGINE_COUNT];

// Shifts the history toward its old end, stores the sample in slot 0 and
// returns the mean of all slots, summed oldest first. The shift and the sum
// are one pass: each moved value is added as it lands in its new slot, so
// every slot is read once and written once, 8 bytes at a time.
inline FLOAT64 lever_history_push_mean(lever_history_t& history, FLOAT64 sample) {
  FLOAT64 total = history[LEVER_HISTORY_LENGTH - 1] = history[LEVER_HISTORY_LENGTH - 2];
  for (unsigned slot = LEVER_HISTORY_LENGTH - 2; slot > 0; --slot) {
    const FLOAT64 moved = history[slot - 1];
    history[slot] = moved;
    total += moved;
  }
  history[0] = sample;
  total += sample;
  return total / LEVER_HISTORY_DIVISOR;
}

// The callbacks' one body. On i686 the history comes in a register and the
// binding on the stack where the host put it, so each lever's callback is a
// load of its history's address and a jump here: one copy of the work, one
// relocation per lever, and the slots reached by short register offsets.
// The native build, whose size does not matter, leaves inlining to the
// compiler.
#if defined(__i386__)
#define LEVER_BODY_API __attribute__((stdcall, regparm(1), noinline))
#else
#define LEVER_BODY_API
#endif
FLOAT64 LEVER_BODY_API lever_history_push_binding(lever_history_t& history, MODULE_VAR* var);

template <unsigned Engine>
FLOAT64 HOST_API lever_position_cb(MODULE_VAR* var) {
  static_assert(Engine >= 1 && Engine <= ENGINE_COUNT);
  return lever_history_push_binding(lever_history[Engine - 1], var);
}
