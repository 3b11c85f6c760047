// The simulator's variables and key events that the stand-in host serves,
// by number and by name: what a gauge binds and sends, as the panel's
// scripts, options and reports spell them. The host's side of the interface;
// the gauge carries its own copy of the numbers it uses.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/host_abi.h"

namespace simulator {

inline constexpr unsigned ENGINE_COUNT = 4;

// Variable 1: the state an icon shows.
inline constexpr ID ICON_STATE = 1;

// Engine n's throttle lever position, limits::THROTTLE_MIN ... THROTTLE_MAX.
constexpr ID throttle_lever(unsigned engine) { return 128 + 35 * (engine - 1); }

// The key event that sets engine n's throttle lever position.
constexpr ID throttle_set(unsigned engine) { return 0x1011C + (engine - 1); }

struct Name {
  std::string_view name;
  ID number;
};

inline constexpr Name variable_names[] = {
    {"icon-state", ICON_STATE},
    {"throttle-lever-1", throttle_lever(1)},
    {"throttle-lever-2", throttle_lever(2)},
    {"throttle-lever-3", throttle_lever(3)},
    {"throttle-lever-4", throttle_lever(4)},
};

inline constexpr Name event_names[] = {
    {"throttle-1-set", throttle_set(1)},
    {"throttle-2-set", throttle_set(2)},
    {"throttle-3-set", throttle_set(3)},
    {"throttle-4-set", throttle_set(4)},
};

// The engine whose throttle the event sets, or nothing.
constexpr std::optional<unsigned> throttle_event_engine(ID event_id) {
  if (event_id >= throttle_set(1) && event_id <= throttle_set(ENGINE_COUNT)) {
    return event_id - throttle_set(1) + 1;
  }
  return std::nullopt;
}

// The engine whose throttle lever position the variable is, or nothing.
constexpr std::optional<unsigned> throttle_lever_engine(ID token) {
  for (unsigned engine = 1; engine <= ENGINE_COUNT; ++engine) {
    if (token == throttle_lever(engine)) {
      return engine;
    }
  }
  return std::nullopt;
}

template <std::size_t N>
constexpr std::optional<ID> number_of(const Name (&names)[N], std::string_view name) {
  for (const Name& entry : names) {
    if (entry.name == name) {
      return entry.number;
    }
  }
  return std::nullopt;
}

template <std::size_t N>
constexpr std::string_view name_of(const Name (&names)[N], ID number) {
  for (const Name& entry : names) {
    if (entry.number == number) {
      return entry.name;
    }
  }
  return {};
}

// "throttle-lever-3 (198)" for a named variable, "variable 7" otherwise.
std::string describe_variable(ID token);
// "throttle-3-set (0x1011E)" for a named event, "event 0x10000" otherwise.
std::string describe_event(ID event_id);
// A key event the gauge sent, as the logs print it and a script expects it
// after `expect `: "event 0x1011E 8076".
std::string sent_event(ID event_id, SINT32 value);

}  // namespace simulator
