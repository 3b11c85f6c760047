// Play scripts: one step a line, `#` comments, parsed whole before anything
// runs so a malformed line is reported with its number and nothing is done.
#pragma once

#include <string>
#include <vector>

#include "host/host_abi.h"

struct ScriptStep {
  enum class Kind {
    size,
    set,
    update,
    press,
    drag,
    release,
    snap,
    kill,
    install,
    expect_event,
    expect_no_event,
    expect_var,
    expect_lever,
  };
  Kind kind;
  int line;
  std::string text;   // the line as written, for messages
  long long a = 0;    // size W, token, count, x, event id, engine
  long long b = 0;    // size H, y, event value
  double number = 0;  // set value, expected var value, expected lever displacement
  std::string name;   // snap name
};

// Throws PanelError("SCRIPT:LINE", what) for the first malformed line.
std::vector<ScriptStep> parse_script(const std::string& path, const std::string& text);
