// The one kind of failure the panel host reports: a file or input and what
// is wrong with it, printed as one line, exit status 2.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "panel/files/text.h"

struct PanelError : std::runtime_error {
  PanelError(std::string where_, const std::string& what_)
      : std::runtime_error(what_), where(std::move(where_)) {}
  std::string where;
};

// The error as the panel's one line: "panel: WHERE: WHAT".
inline std::string panel_line(const PanelError& error) {
  return panel_line(error.where, error.what());
}
