/*
 * Keeps variable values by token, sets throttle levers from key events and copies values into a
 * gauge's MODULE_VAR records.
 */
#include "panel/variables.h"

#include <cmath>
#include <limits>

FLOAT64 VariableStore::get(ID token) const {
  const auto found = values_.find(token);
  return found == values_.end() ? 0.0 : found->second;
}

void VariableStore::set(ID token, FLOAT64 value) { values_[token] = value; }

UINT32 VariableStore::trigger(ID event_id, UINT32 value) {
  const auto signed_value = static_cast<SINT32>(value);
  // Event ids run consecutively from engine 1, while lever variables count from 1:
  // KEY_THROTTLE1_SET + 1 sets engine 2's lever.
  const bool throttle =
      event_id >= KEY_THROTTLE1_SET && event_id < KEY_THROTTLE1_SET + ENGINE_COUNT;
  if (throttle) {
    set(throttle_lever_var(event_id - KEY_THROTTLE1_SET + 1), signed_value);
  }
  // The lever is set before on_event runs, so a handler that reads the store sees the new value.
  ++events_seen;
  if (on_event) {
    on_event(KeyEventRecord{event_id, signed_value, throttle});
  }
  return 0;
}

void VariableStore::make_current(MODULE_VAR& var) const {
  const FLOAT64 value = get(var.id);
  // Saved before the reset below, which would otherwise wipe the previous value.
  var.var_old = var.var_value;
  var.var_value = MODULE_VAR_VALUE{};
  if (var.id == VAR_BOTTOM_ICON) {
    // Integers stay integers: out-of-range or NaN values pin to the range.
    const FLOAT64 bounded = std::isnan(value)
                                ? 0.0
                                : std::fmin(std::fmax(value, std::numeric_limits<SINT32>::min()),
                                            std::numeric_limits<SINT32>::max());
    var.var_value.d = static_cast<SINT32>(bounded);
  } else {
    var.var_value.n = value;
  }
}
