/*
 * Holds the command table and derives from it both the reading of a command line and the help
 * text. The parser looks up the command's row, sorts the remaining arguments into options and
 * positionals, and refuses what the row does not allow with a PanelError. The usage and help
 * functions print the same rows, so a new option is parsed and documented by one entry. Values are
 * kept as text; turning them into numbers and checking their ranges is left to whoever reads the
 * Arguments. The table is built at start-up, so nothing here may be called from another file's
 * static initialiser.
 */
#include <optional>

#include "panel/commands/commands.h"
#include "panel/files/panel_error.h"
#include "panel/files/text.h"
#include "panel/language/nearest.h"
#include "panel/language/options.h"
#include "panel/language/script.h"
#include "panel/simulator/limits.h"
#include "panel/view/view_command.h"
#include "panel/view/view_keys.h"

namespace {

const CommandOption gauge_option{"--gauge", "NAME",
                                 "the gauge of that name (default: the only one)"};
// The help strings are built at start-up in the order written, so each must stand above the option
// that takes it, and all of them above the table.
const std::string size_help = "displayed size, " + limits::range_text(1, limits::DISPLAY_SIZE_MAX) +
                              " each (default: design)";
const CommandOption size_option{"--size", "WxH", size_help};
const std::string throttle_help = "throttle lever positions, " + limits::throttle_range_text();
const std::string updates_help = "refreshes before the picture, " +
                                 limits::range_text(0, limits::REFRESH_COUNT_MAX) + " (default " +
                                 std::to_string(limits::SETTLING_REFRESHES) + ")";
const CommandOption backdrop_option{"--backdrop", "grey|checker",
                                    "what the gauge is drawn over (checker shows see-through)"};
const std::string call_limit_help =
    "time a call into the module may take before the worker is ended (default " +
    number(limits::CALL_LIMIT_DEFAULT) + ")";
const CommandOption call_limit_option{"--call-limit", "SECONDS", call_limit_help};
const std::string rate_help =
    "refreshes per second, " + limits::range_text(limits::VIEW_RATE_MIN, limits::VIEW_RATE_MAX) +
    " (default " + std::to_string(limits::SIMULATOR_RATE) + ", the simulator's)";
const std::string jobs_help =
    "workers at once, " + limits::range_text(1, limits::JOBS_MAX) + " (default: the cores)";

// The empty value name makes this a plain switch: the parser refuses --update-references=x with
// "takes no value".
const CommandOption update_references_option{
    "--update-references", "",
    "write each missing or differing reference picture of expect image, and pass it"};
const CommandOption strict_option{
    "--strict", "", "fail on a key event left unexpected, or a drag or release with no press"};

// The functions below read meaning out of these texts. An option with an empty value name is a
// switch, an option named -o is required, and a last positional ending in "..." takes one or more
// arguments. The order of the rows is the order in which usage and the error messages list the
// commands.
const std::vector<Command> table = {
    {"check",
     {"FILE.gau"},
     {gauge_option, {"--json", "", "the same report as JSON"}, call_limit_option},
     "report on a module: exports, gauges, elements, mouse rectangles, bitmaps, version, problems",
     run_check},
    {"render",
     {"FILE.gau"},
     {gauge_option,
      {"--throttle", "1=V,2=V,...", throttle_help},
      {"--icon", "N", "the icon's variable (icon-state), a 32-bit integer"},
      size_option,
      {"--updates", "N", updates_help},
      backdrop_option,
      call_limit_option,
      {"-o", "OUT.png", "the picture to write"}},
     "draw the gauge after N refreshes",
     run_render},
    {"play",
     {"FILE.gau", "SCRIPT"},
     {gauge_option,
      backdrop_option,
      {"--frames", "", "also write every refresh as DIR/frames/frame-NNNNN.png"},
      update_references_option,
      strict_option,
      call_limit_option,
      {"-o", "DIR", "where the snaps and the animation DIR/<name of DIR>.gif go"}},
     "run a script of steps and expectations against the gauge",
     run_play},
    {"test",
     {"FILE.gau", "PATH..."},
     {gauge_option,
      backdrop_option,
      {"-j", "N", jobs_help},
      {"--reuse-workers", "",
       "let a worker take script after script while each leaves its process as it found it "
       "(faster; what a module leaves that the panel does not see, such as leaked memory, may "
       "reach a later script)"},
      {"--junit", "FILE", "also write the results as JUnit XML"},
      update_references_option,
      strict_option,
      {"--frames", "", "also write every refresh, as play does"},
      call_limit_option,
      {"-o", "DIR", "where each script's outputs go, DIR/<script's name>/"}},
     "run each script (PATH a script, or a folder searched for *.panel) as play does, as a suite",
     run_test},
    {"view",
     {"FILE.gau"},
     {gauge_option,
      size_option,
      backdrop_option,
      {"--rate", "HZ", rate_help},
      {"--record", "SCRIPT", "write the session as a play script"},
      {"--pictures", "DIR", "where F2's pictures and crash scripts go (default out/view)"},
      call_limit_option},
     "the gauge live in a window, with the simulator's variables beside it; reloads on rebuild",
     run_view},
};

std::string command_names() {
  std::string names;
  for (const Command& command : table) {
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }
  return names;
}

// Listing -o in a row is enough to make it mandatory: the parser asks here, and the synopsis tests
// for the same name.
bool wants_output(const Command& command) {
  for (const CommandOption& option : command.options) {
    if (option.name == "-o") {
      return true;
    }
  }
  return false;
}

// Names must match in full, so a shortened option is refused. The pointer leads into the static
// table and stays valid; null means the command has no such option.
const CommandOption* find_option(const Command& command, const std::string& name) {
  for (const CommandOption& option : command.options) {
    if (option.name == name) {
      return &option;
    }
  }
  return nullptr;
}

std::vector<std::string> option_names(const Command& command) {
  std::vector<std::string> names;
  for (const CommandOption& option : command.options) {
    names.emplace_back(option.name);
  }
  return names;
}

// Optional parts are bracketed and -o is not, as in "panel check FILE.gau [--gauge NAME] [--json]
// [--call-limit SECONDS]". The parser cuts the front off this text for one of its messages, so the
// "panel NAME " prefix must keep its form.
std::string synopsis(const Command& command) {
  std::string text = "panel " + std::string(command.name);
  for (std::string_view positional : command.positional) {
    text += " " + std::string(positional);
  }
  for (const CommandOption& option : command.options) {
    const bool required = option.name == "-o";
    text += std::string(required ? " " : " [") + std::string(option.name) +
            (option.value.empty() ? "" : " " + std::string(option.value)) + (required ? "" : "]");
  }
  return text;
}

// What every command's exit status means, for `panel help` and each
// command's help.
std::string exit_statuses() {
  return "exit status, for every command:\n"
         "  0  done, and sound (check found no problem; every expectation was met)\n"
         "  1  problems listed (check), an expectation failed (play), or a script failed (test)\n"
         "  2  refused, or the module crashed, hung or the run was interrupted; no output kept\n";
}

}  // namespace

const std::vector<Command>& commands() { return table; }

// Returns the tail of an error message with its own leading space, so callers append it directly:
// " (check, render, play, test, view)", then what suggestion() adds for the name.
std::string command_suggestion(const std::string& name) {
  std::vector<std::string> names;
  for (const Command& known : table) {
    names.emplace_back(known.name);
  }
  return " (" + command_names() + ")" + suggestion(name, names);
}

// Returns null for an unknown name. The words help and --version have no row, so they are not
// found here either.
const Command* find_command(std::string_view name) {
  for (const Command& command : table) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

std::string usage() {
  std::string text = "usage:\n";
  for (const Command& command : table) {
    text += "  " + synopsis(command) + "\n      " + std::string(command.summary) + "\n";
  }
  text += "  panel help COMMAND\n      a command's options (and for play, its script steps)\n";
  text += "  panel --version\n      the release of the panel and of the module it comes with\n";
  text += "\n" + exit_statuses();
  return text;
}

std::string command_help(const Command& command) {
  std::string text = "usage: " + synopsis(command) + "\n" + std::string(command.summary) + "\n";
  if (!command.options.empty()) {
    text += "\noptions:\n";
    for (const CommandOption& option : command.options) {
      const std::string left =
          std::string(option.name) + (option.value.empty() ? "" : " " + std::string(option.value));
      // Pads the left column to 24 characters: "-j N" has 4 and gets 20 spaces. From 24 characters
      // on a single space follows; without that case the unsigned subtraction would wrap round to
      // a huge count.
      text += "  " + left + std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') +
              std::string(option.help) + "\n";
    }
  }
  if (command.name == "play") {
    text += "\n" + script_help();
  }
  if (command.name == "view") {
    text += "\n" + view_keys_text();
  }
  return text + "\n" + exit_statuses();
}

// Expects the arguments without the program's name, so that args[0] is the command. The help and
// --version forms that usage lists must be dealt with before this call, as they would be refused
// as unknown commands. Errors come in the order of the arguments; the number of positionals and a
// missing -o are checked only at the end.
Arguments parse_arguments(const std::vector<std::string>& args) {
  if (args.empty()) {
    throw PanelError("", "no command given (" + command_names() + "); see panel help");
  }
  Arguments parsed;
  parsed.command = args[0];
  const Command* command = find_command(parsed.command);
  if (command == nullptr) {
    throw PanelError(parsed.command, "unknown command" + command_suggestion(parsed.command));
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" counts as a positional. There is no "--" separator: it is looked up as an option
    // and refused.
    if (arg.size() > 1 && arg[0] == '-') {
      // --option=value (and -o=value), as well as --option value.
      std::optional<std::string> attached;
      // Only the first equals sign splits, so --throttle=1=100,2=200 gives the name --throttle and
      // the value 1=100,2=200. The value is copied out before resize cuts it off.
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        attached = arg.substr(equals + 1);
        arg.resize(equals);
      }
      const CommandOption* option = find_option(*command, arg);
      if (option == nullptr) {
        throw PanelError(
            arg, "unknown option for " + parsed.command + suggestion(arg, option_names(*command)));
      }
      // Tested after the split, so --rate=5 followed by --rate 6 is caught as the same option.
      if (parsed.has(arg)) {
        throw PanelError(arg, "given twice; it takes one value");
      }
      if (option->value.empty()) {
        // The optional tells "--json=" from "--json": the first has an attached value, though an
        // empty one, and is refused.
        if (attached) {
          throw PanelError(arg, "takes no value");
        }
        parsed.options[arg] = "";
        continue;
      }
      if (attached) {
        parsed.options[arg] = *attached;
        continue;
      }
      if (i + 1 >= args.size()) {
        throw PanelError(arg, "needs a value (" + std::string(option->value) + ")");
      }
      // Takes the next argument whatever it looks like, so --icon -5 works, and steps over it so
      // that it is not read again. It also means that --gauge --json names a gauge "--json".
      parsed.options[arg] = args[++i];
    } else {
      parsed.positional.push_back(arg);
    }
  }
  // A variadic last positional sets a minimum: test wants at least two, the module and one PATH.
  // Other commands need the exact number.
  const bool variadic = !command->positional.empty() && command->positional.back().ends_with("...");
  const std::size_t wanted = command->positional.size();
  if (variadic ? parsed.positional.size() < wanted : parsed.positional.size() != wanted) {
    // Skips "panel " (6 characters), the name and one space. For play that is 6 + 4 + 1 = 11,
    // which leaves "FILE.gau SCRIPT" and the options.
    throw PanelError(parsed.command,
                     "takes " + synopsis(*command).substr(6 + command->name.size() + 1));
  }
  if (wants_output(*command) && !parsed.has("-o")) {
    throw PanelError(parsed.command, "needs -o OUTPUT");
  }
  return parsed;
}
