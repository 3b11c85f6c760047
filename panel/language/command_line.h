// The panel's commands as rows: each row gives a command's name, its
// operands, its options, its help, what its -o names, and the two halves
// that run it, the user's side and the worker's. The table itself stands in
// panel/command_table.cpp; the parser, `panel help`, the refusals of
// misplaced inputs and the worker's dispatch all read its rows.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel/language/arguments.h"

// What an operand is, which also gives its placeholder in help.
enum class Operand {
  module,  // FILE.gau
  script,  // SCRIPT
  paths,   // PATH...: scripts, and folders searched for *.panel; one or more
};

struct CommandOption {
  std::string_view name;   // "--size"
  std::string_view value;  // "WxH"; empty for a switch such as --json
  std::string_view help;
  // A value that may be left out: then it is given only as --option=VALUE,
  // and the option alone is a switch (its value empty), so the word after
  // it stays an operand.
  bool value_optional = false;
};

// What the command's -o names, which it then needs: nothing, a file it
// writes, or a folder it makes inside an existing one.
enum class OutputKind { none, file, folder };

// A command's end in the worker: status 0 or 1 and the last line for
// standard error (a failed expectation); bad input throws PanelError.
struct WorkResult {
  int status = 0;
  std::string last_line;
};

struct Command {
  std::string_view name;
  std::vector<Operand> operands;
  std::vector<CommandOption> options;
  std::string_view summary;
  OutputKind output = OutputKind::none;
  // Help beyond the options (play's script steps, view's keys), or none.
  std::string (*more_help)() = nullptr;
  // The user's side: takes the parsed arguments, prints its report or log
  // on standard output and returns the exit status.
  int (*run)(const Arguments& arguments) = nullptr;
  // The worker's side, for a command whose module runs in a worker of its
  // own; none for those that start their workers themselves (test, view).
  WorkResult (*work)(const Arguments& arguments) = nullptr;
  // For a command that writes the file -o names: the extension that file's
  // format takes (".png"), which -o must end with.
  std::string_view output_extension = {};
};

using CommandTable = std::span<const Command>;

const Command* find_command(CommandTable commands, std::string_view name);
// The command's operands as help shows them: "FILE.gau", "SCRIPT".
std::vector<std::string> placeholders(const Command& command);
// ` (check, render, ...); did you mean "play"?` for a name that is no command.
std::string command_suggestion(CommandTable commands, const std::string& name);

// Splits the command line against the table. Throws PanelError for an
// unknown command or option, a missing value or a wrong count of files.
Arguments parse_arguments(CommandTable commands, const std::vector<std::string>& args);

// `panel help`: every command; `panel help NAME`: one, with its options
// and its further help.
std::string usage(CommandTable commands);
std::string command_help(const Command& command);
// `panel help help`: what help does.
std::string help_help(CommandTable commands);
