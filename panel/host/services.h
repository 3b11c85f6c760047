// The PANELS table the stand-in host hands to a module. Its entries take no
// context of the host's, so they serve one set of host parts at a time: the
// element services, the mouse services and the variable store that the
// panel host points them at while it has a module loaded.
#pragma once

#include <string>
#include <vector>

#include "host/host_abi.h"
#include "panel/host/elements.h"
#include "panel/host/mouse.h"
#include "panel/host/variables.h"

struct ServedParts {
  ElementServices* elements;
  MouseServices* mouse;
  VariableStore* variables;
  // Where an entry that failed notes what went wrong, one line each.
  std::vector<std::string>* failures;
};

// Points the services at `parts` and returns the table; false if another
// set is being served.
bool serve(const ServedParts& parts);
void stop_serving();

// The table, whose entries reach the parts being served.
PANELS& service_table();

// Notes a failure of a service entry in the served parts' list.
void record_service_failure(const std::string& what);
