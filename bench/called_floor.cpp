#include "bench/called_floor.h"

FLOAT64 called_floor_history[18] = {};

// The shift and the sum in one pass, oldest first, so that each slot is read
// once and written once: the least memory traffic the work allows (a shift
// loop followed by a sum loop runs out of registers on i686 and spills).
// noipa: the caller sees an opaque call, as a host does.
__attribute__((noipa)) FLOAT64 HOST_API called_floor(MODULE_VAR* var) {
  FLOAT64 total = called_floor_history[17] = called_floor_history[16];
  for (unsigned slot = 16; slot > 0; --slot) {
    const FLOAT64 moved = called_floor_history[slot - 1];
    called_floor_history[slot] = moved;
    total += moved;
  }
  const FLOAT64 sample = var->var_value.n;
  called_floor_history[0] = sample;
  return (total + sample) / 18.0;
}
