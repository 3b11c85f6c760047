// The host's variables and key events: the store that element bindings are
// made current from, and the throttle events that set it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "host/host_abi.h"

struct KeyEventRecord {
  ID event_id;
  SINT32 value;
  bool applied;  // a throttle event the store took; others are only logged
};

class VariableStore {
 public:
  FLOAT64 get(ID token) const;
  void set(ID token, FLOAT64 value);

  // Applies a key event: engine n's throttle event (0x1011C + n - 1) sets
  // its throttle lever position (token 128 + 35 (n - 1)) to the value read
  // as signed. Every event goes to the listener.
  UINT32 trigger(ID event_id, UINT32 value);

  // Makes a binding current: throttle positions and other variables as a
  // double, variable 1 as a signed integer in the value's first 4 bytes.
  // Each is a read of the variable, counted.
  void make_current(MODULE_VAR& var) const;
  std::uint64_t reads(ID token) const;

  std::function<void(const KeyEventRecord&)> on_event;
  std::uint64_t events_seen = 0;

 private:
  std::map<ID, FLOAT64> values_;
  mutable std::map<ID, std::uint64_t> reads_;
};
