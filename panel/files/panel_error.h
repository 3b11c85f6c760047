// The one kind of failure the panel host reports: a file or input and what
// is wrong with it, printed as one line, exit status 2.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

struct PanelError : std::runtime_error {
  PanelError(std::string where_, const std::string& what_)
      : std::runtime_error(what_), where(std::move(where_)) {}
  std::string where;
};
