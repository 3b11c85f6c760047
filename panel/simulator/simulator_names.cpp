/*
 * Turns numbers into text by way of the header's name tables: a listed number gets its name with
 * the number in brackets, and an unlisted one still gets a text, from the number alone.
 */
#include "panel/simulator/simulator_names.h"

#include "panel/files/text.h"

namespace simulator {

std::string describe_variable(ID token) {
  const std::string_view name = name_of(variable_names, token);
  return name.empty() ? "variable " + std::to_string(token)
                      : std::string(name) + " (" + std::to_string(token) + ")";
}

std::string describe_event(ID event_id) {
  const std::string id = hex(event_id);
  const std::string_view name = name_of(event_names, event_id);
  return name.empty() ? "event " + id : std::string(name) + " (" + id + ")";
}

std::string sent_event(ID event_id, SINT32 value) {
  return "event " + hex(event_id) + " " + std::to_string(value);
}

}  // namespace simulator
