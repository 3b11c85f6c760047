/*
 * Keeps variable values by token, 0 for one never set, takes throttle positions from key events
 * and copies values into the module's bindings.
 */
#include "panel/host/variables.h"

#include <cmath>
#include <limits>

#include "panel/simulator/simulator_names.h"

FLOAT64 VariableStore::get(ID token) const {
  const auto found = values_.find(token);
  return found == values_.end() ? 0.0 : found->second;
}

void VariableStore::set(ID token, FLOAT64 value) { values_[token] = value; }

UINT32 VariableStore::trigger(ID event_id, UINT32 value) {
  // The value arrives unsigned but is read as signed: 0xFFFFF000 is stored as -4096.
  const auto signed_value = static_cast<SINT32>(value);
  const auto engine = simulator::throttle_event_engine(event_id);
  const bool throttle = engine.has_value();
  if (throttle) {
    set(simulator::throttle_lever(*engine), signed_value);
  }
  // The store is set and the event counted before the listener runs, so a listener that reads the
  // store finds the new position.
  ++events_seen;
  if (on_event) {
    on_event(KeyEventRecord{event_id, signed_value, throttle});
  }
  return 0;
}

std::uint64_t VariableStore::reads(ID token) const {
  const auto found = reads_.find(token);
  return found == reads_.end() ? 0 : found->second;
}

void VariableStore::make_current(MODULE_VAR& var) const {
  ++reads_[var.id];
  const FLOAT64 value = get(var.id);
  var.var_old = var.var_value;
  // Cleared whole first, as the integer branch writes only part of the value and would leave old
  // bytes in the rest.
  var.var_value = MODULE_VAR_VALUE{};
  if (var.id == simulator::ICON_STATE) {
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
