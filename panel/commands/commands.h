// The panel's commands. Each takes its parsed arguments, prints its report
// or log on standard output, and returns the exit status: 0 sound, 1 a
// problem found or an expectation failed. Bad input throws PanelError.
#pragma once

#include <map>
#include <string>
#include <vector>

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;

  bool has(const std::string& option) const { return options.count(option) != 0; }
  const std::string& option(const std::string& name) const { return options.at(name); }
};

// Splits the command line; the options each command takes are known here.
// Throws PanelError for an unknown command or option or a missing value.
Arguments parse_arguments(const std::vector<std::string>& args);

// The host settings shared by the commands: --gauge, --size, --backdrop.
struct HostOptions;
HostOptions host_options(const Arguments& arguments);

int run_check(const Arguments& arguments);
int run_render(const Arguments& arguments);
int run_play(const Arguments& arguments);

std::string usage();
