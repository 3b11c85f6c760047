// The user's side of the commands whose module runs in a worker: each takes
// its parsed arguments, reads and judges its inputs without loading the
// module, hands the module's part to a worker under the supervisor, and
// returns the exit status: 0 sound, 1 a problem found or an expectation
// failed. Bad input throws PanelError (exit status 2).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "panel/language/arguments.h"
#include "panel/language/command_line.h"

int run_check(const Arguments& arguments);
// render's side, and that of any command whose module runs in a worker and
// writes the one file -o names: the module inspected, the output checked
// against it, then the worker under the supervisor.
int run_to_file(const Arguments& arguments);
int run_play(const Arguments& arguments);
int run_test(const Arguments& arguments);

// The command line as the user typed it (the words after the program's
// name), kept by main for the suite's report page to show.
void keep_command_line(const std::vector<std::string>& words);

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
// The same with the script's text already read (a suite reads each once).
WorkerRun play_run(const Arguments& arguments, const InspectedModule& module, std::string text);

// Refuses, before anything runs, a folder given as the module, a module and
// a script given the other way round, and an output that cannot be made.
void refuse_misplaced_inputs(const Command& command, const Arguments& arguments);
