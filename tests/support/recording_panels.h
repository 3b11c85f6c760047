// A recording stand-in for the host's service table, for tests that drive the
// gauge's routines: every service call is kept with its arguments, install
// gives the root element an image of a chosen size, update makes each bound
// variable current from a token table and calls the element's callback, and
// key events are kept in order. Host-free: it follows only host/host_abi.h,
// so it drives the native library and the real DLL under Wine alike.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "host/host_abi.h"

struct ServiceCall {
  std::string service;
  std::vector<std::uintptr_t> args;

  bool operator==(const ServiceCall&) const = default;
};

struct KeyEvent {
  ID event_id;
  SINT32 value;

  bool operator==(const KeyEvent&) const = default;
};

class RecordingPanels {
 public:
  // The one instance: host services take no context, so they find it here.
  static RecordingPanels& instance();

  PANELS table{};
  std::vector<ServiceCall> calls;
  std::vector<KeyEvent> key_events;
  // Host variables by token: throttle positions as doubles, variable 1 as an
  // integer held in `integer_variables`.
  std::map<ID, FLOAT64> float_variables;
  std::map<ID, SINT32> integer_variables;
  // Results of the last update's callbacks, by element, in chain order.
  std::vector<std::pair<ELEMENT_HEADER*, FLOAT64>> last_update_results;
  // The background image that install attaches to the root element;
  // `give_root_image` false leaves the root without one.
  IMAGE root_image{};
  bool give_root_image = true;
  // The size that the last mouse_list_install was handed, read there as a
  // host reads it.
  std::optional<PIXPOINT> fitted_size;

  void reset();
  std::vector<std::string> service_names() const;
  std::optional<FLOAT64> last_result_for(const ELEMENT_HEADER* element) const;

 private:
  RecordingPanels();
};

inline std::uintptr_t arg(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

// Every element of the chain from `root`, in drawing order.
std::vector<ELEMENT_HEADER*> element_chain(ELEMENT_HEADER* root);
