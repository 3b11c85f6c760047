// The panel's commands, one table: each row gives the command's name, its
// positional arguments, its options, its help and what runs it. `main`,
// the argument parser and `panel help` read that table. Each command takes
// its parsed arguments, prints its report or log on standard output and
// returns the exit status: 0 sound, 1 a problem found or an expectation
// failed. Bad input throws PanelError (exit status 2).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "panel/language/arguments.h"

struct CommandOption {
  std::string_view name;   // "--size"
  std::string_view value;  // "WxH"; empty for a switch such as --json
  std::string_view help;
};

struct Command {
  std::string_view name;
  std::vector<std::string_view> positional;  // "FILE.gau", "SCRIPT"
  std::vector<CommandOption> options;
  std::string_view summary;
  int (*run)(const Arguments& arguments);
};

int run_check(const Arguments& arguments);
int run_render(const Arguments& arguments);
int run_play(const Arguments& arguments);
int run_test(const Arguments& arguments);

const std::vector<Command>& commands();

// A play's run as the supervisor hands it to a worker: the script read and
// parsed, its outputs checked against its inputs and allowed, nothing else;
// throws PanelError. `panel play` and each script of `panel test`; a suite
// inspects its module once for all its scripts.
struct InspectedModule {
  std::optional<std::uint64_t> index;  // of its file, when it can be opened
};
InspectedModule inspect_module(const std::string& path);
struct WorkerRun;
WorkerRun play_run(const Arguments& arguments);
WorkerRun play_run(const Arguments& arguments, const InspectedModule& module);

// Splits the command line against the table. Throws PanelError for an
// unknown command or option, a missing value or a wrong count of files.
Arguments parse_arguments(const std::vector<std::string>& args);

// `panel help`: every command; `panel help NAME`: one, with its options
// (and for play, the script's verbs).
std::string usage();
std::string command_help(const Command& command);
const Command* find_command(std::string_view name);
// ` (check, render, ...); did you mean "play"?` for a name that is no command.
std::string command_suggestion(const std::string& name);

// Refuses, before anything runs, a folder given as the module and a module
// and a script given the other way round.
void refuse_misplaced_inputs(const Arguments& arguments);
