// panel: a stand-in for the simulator's panel system that loads a gauge
// module, serves and drives it, draws it and checks it.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "panel/command_table.h"
#include "panel/commands/commands.h"
#include "panel/files/panel_error.h"
#include "panel/files/paths.h"
#include "panel/worker/work.h"

namespace {

bool is_help(const std::string& arg) { return arg == "--help" || arg == "-h" || arg == "help"; }

// `panel help`, `panel help play`, `panel play --help`: the text, or
// nothing when the command line asks for no help.
std::optional<std::string> help_asked(const std::vector<std::string>& args) {
  const CommandTable commands = command_table();
  if (args.empty() || !is_help(args[0])) {
    if (args.size() >= 2 && (args[1] == "--help" || args[1] == "-h")) {
      if (const Command* command = find_command(commands, args[0])) {
        return command_help(*command);
      }
    }
    return std::nullopt;
  }
  if (args.size() >= 2) {
    if (const Command* command = find_command(commands, args[1])) {
      return command_help(*command);
    }
    if (is_help(args[1])) {
      return help_help(commands);
    }
    throw PanelError(
        args[1], "is not a command" + command_suggestion(commands, args[1]) + "; see panel help");
  }
  return usage(commands);
}

}  // namespace

// The wide-character entry point (-municode), so a path outside the ANSI
// code page arrives whole; the arguments go on as UTF-8.
int wmain(int argc, wchar_t** argv) {
  // Lines end with "\n" alone, as git's and CMake's do on Windows: in text
  // mode the C runtime writes "\r\n", which greps, tail and log parsers
  // take as part of the line. In the worker, where the streams are the
  // module's, what it prints through msvcrt ends so too.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    args.push_back(utf8(argv[i]));
  }
  if (!args.empty() && args[0] == "--worker") {
    worker_main(args, command_table());
  }
  // The report in large pieces: a character device such as /dev/null
  // otherwise gets a write per character under Wine. Lines that must go out
  // at once (the view's log, the last line) are flushed where written.
  static char report_buffer[1 << 16];
  std::setvbuf(stdout, report_buffer, _IOFBF, sizeof report_buffer);
  try {
    if (args.size() == 1 && args[0] == "--version") {
      std::printf("panel %s\n", RELEASE_VERSION);
      return 0;
    }
    if (const auto help = help_asked(args)) {
      std::fputs(help->c_str(), stdout);
      return 0;
    }
    keep_command_line(args);
    const Arguments arguments = parse_arguments(command_table(), args);
    const Command& command = *find_command(command_table(), arguments.command);
    refuse_misplaced_inputs(command, arguments);
    return command.run(arguments);
  } catch (const PanelError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s\n", panel_line(error).c_str());
    return 2;
  } catch (const std::exception& error) {
    // Anything else still names the module file, the command's first operand.
    std::fflush(stdout);
    const bool memory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
    const std::string what = memory ? "out of memory" : error.what();
    const bool names_module = args.size() >= 2 && !args[1].empty() && args[1][0] != '-';
    std::fprintf(stderr, "%s\n", panel_line(names_module ? args[1] : "", what).c_str());
    return 2;
  }
}
