/*
 * Turns variable tokens and event ids into readable text: the known name with its number in
 * parentheses, or a kind word and the number when the lookup gives an empty name, so unknown ids
 * stay traceable.
 */
#include "panel/protocol/simulator_names.h"

#include <cstdio>

#include "panel/files/text.h"

namespace simulator {

std::string describe_variable(ID token) {
  const std::string_view name = name_of(variable_names, token);
  return name.empty() ? "variable " + std::to_string(token)
                      : std::string(name) + " (" + std::to_string(token) + ")";
}

std::string describe_event(ID event_id) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%X", static_cast<unsigned>(event_id));
  const std::string_view name = name_of(event_names, event_id);
  return name.empty() ? std::string("event ") + hex : std::string(name) + " (" + hex + ")";
}

std::string sent_event(ID event_id, SINT32 value) {
  return "event " + hex(event_id) + " " + std::to_string(value);
}

}  // namespace simulator
