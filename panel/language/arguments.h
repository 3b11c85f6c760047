// A command line as parsed against the command table: the command, its
// files in order, and each option with its value (empty for a switch).
#pragma once

#include <map>
#include <string>
#include <tuple>
#include <vector>

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  const std::string& option(const std::string& name) const { return options.at(name); }

  // Its fields in order, for the channel's codec: the worker gets a command
  // line as this record.
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.command, self.positional, self.options);
  };
  bool operator==(const Arguments&) const = default;
};
