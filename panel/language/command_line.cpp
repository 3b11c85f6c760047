/*
 * Checks a command line against the command table and writes the help from the same rows.
 * parse_arguments finds the command, walks the remaining words once, sorting them into options and
 * operands, and checks the operand count and -o at the end; it throws PanelError at the first
 * thing it refuses. The help texts are put together from option_syntax, takes and synopsis, and
 * the refusals use the first two as well, so both show an option or a command's operands in the
 * same form. Nothing is kept between calls.
 */
#include "panel/language/command_line.h"

#include <optional>

#include "panel/files/panel_error.h"
#include "panel/language/nearest.h"

namespace {

std::string_view placeholder(Operand operand) {
  switch (operand) {
    case Operand::module:
      return "FILE.gau";
    case Operand::script:
      return "SCRIPT";
    case Operand::paths:
      return "PATH...";
  }
  // Reached only by a value that is none of the enumerators, since each of them returns above.
  return "?";
}

std::string command_names(CommandTable commands) {
  std::string names;
  for (const Command& command : commands) {
    names += (names.empty() ? "" : ", ") + std::string(command.name);
  }
  return names;
}

// Names must match in full; a shortened option is not found. The pointer is into the command's own
// row and lasts as long as that does.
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

// An option and its value as help shows it: "--size WxH", "--json",
// "--update-references[=missing]".
std::string option_syntax(const CommandOption& option) {
  if (option.value.empty()) {
    return std::string(option.name);
  }
  if (option.value_optional) {
    return std::string(option.name) + "[=" + std::string(option.value) + "]";
  }
  return std::string(option.name) + " " + std::string(option.value);
}

// The operands and options, as a synopsis shows them after the name.
std::string takes(const Command& command) {
  // Each piece brings its own leading space, so callers join the text straight onto a name or the
  // word "takes", and a command without operands and options adds nothing.
  std::string text;
  for (const std::string& name : placeholders(command)) {
    text += " " + name;
  }
  for (const CommandOption& option : command.options) {
    // Only -o is shown without brackets, to match parse_arguments, which demands it of a command
    // that has an output.
    const bool required = option.name == "-o";
    text += std::string(required ? " " : " [") + option_syntax(option) + (required ? "" : "]");
  }
  return text;
}

std::string synopsis(const Command& command) {
  return "panel " + std::string(command.name) + takes(command);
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

std::vector<std::string> placeholders(const Command& command) {
  std::vector<std::string> names;
  for (const Operand operand : command.operands) {
    names.emplace_back(placeholder(operand));
  }
  return names;
}

std::string command_suggestion(CommandTable commands, const std::string& name) {
  std::vector<std::string> names;
  for (const Command& known : commands) {
    names.emplace_back(known.name);
  }
  return " (" + command_names(commands) + ")" + suggestion(name, names);
}

const Command* find_command(CommandTable commands, std::string_view name) {
  for (const Command& command : commands) {
    if (command.name == name) {
      return &command;
    }
  }
  return nullptr;
}

std::string usage(CommandTable commands) {
  std::string text = "usage:\n";
  for (const Command& command : commands) {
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
      const std::string left = option_syntax(option);
      // Pads the left column to 24 characters so the help texts line up: "--size WxH" is 10 long
      // and gets 14 spaces. At 24 or more a single space still parts the two, and the subtraction,
      // which is unsigned, is not reached.
      text += "  " + left + std::string(left.size() < 24 ? 24 - left.size() : 1, ' ') +
              std::string(option.help) + "\n";
    }
  }
  if (command.more_help != nullptr) {
    text += "\n" + command.more_help();
  }
  return text + "\n" + exit_statuses();
}

std::string help_help(CommandTable commands) {
  return "usage: panel help [COMMAND]\n"
         "panel help lists the commands (" +
         command_names(commands) +
         ")\n"
         "with what each takes and does, and what every exit status means; panel help COMMAND\n"
         "gives a command's options (with play's script steps and view's keys). panel COMMAND\n"
         "--help (or -h) gives the same, and panel --help alone the list.\n";
}

Arguments parse_arguments(CommandTable commands, const std::vector<std::string>& args) {
  if (args.empty()) {
    throw PanelError("", "no command given (" + command_names(commands) + "); see panel help");
  }
  Arguments parsed;
  // The first word is taken as the command whatever it looks like, so an option placed before the
  // command is refused as an unknown command.
  parsed.command = args[0];
  const Command* command = find_command(commands, parsed.command);
  if (command == nullptr) {
    throw PanelError(parsed.command,
                     "unknown command" + command_suggestion(commands, parsed.command));
  }
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::string arg = args[i];
    // A lone "-" is an operand, while anything longer that begins with a dash is looked up as an
    // option. A file whose name begins with a dash therefore has to be given as a path such as
    // ./-name.
    if (arg.size() > 1 && arg[0] == '-') {
      // --option=value (and -o=value), as well as --option value.
      std::optional<std::string> attached;
      // Split at the first =, so "-o=a=b.png" gives -o the value "a=b.png". The value is copied
      // out before arg is cut down to the bare name, which the lookup, the duplicate check and the
      // messages below use.
      if (const auto equals = arg.find('='); equals != std::string::npos) {
        attached = arg.substr(equals + 1);
        arg.resize(equals);
      }
      const CommandOption* option = find_option(*command, arg);
      if (option == nullptr) {
        throw PanelError(
            arg, "unknown option for " + parsed.command + suggestion(arg, option_names(*command)));
      }
      if (parsed.has(arg)) {
        throw PanelError(arg, "given twice; it takes one value");
      }
      if (option->value.empty()) {
        if (attached) {
          throw PanelError(arg, "takes no value");
        }
        // A switch is stored with an empty value, so has() tells whether it was given.
        parsed.options[arg] = "";
        continue;
      }
      if (option->value_optional) {
        // "--option=" with nothing after it is refused, because a stored empty value already means
        // that the option stood alone.
        if (attached && attached->empty()) {
          throw PanelError(arg, "takes a value after = (" + option_syntax(*option) + "), or none");
        }
        parsed.options[arg] = attached.value_or("");
        continue;
      }
      if (attached) {
        parsed.options[arg] = *attached;
        continue;
      }
      if (i + 1 >= args.size()) {
        throw PanelError(arg, "needs a value (" + std::string(option->value) + ")");
      }
      // The next word is taken as the value even when it begins with a dash, and stepping i over
      // it keeps it from being read again as an operand or option.
      parsed.options[arg] = args[++i];
    } else {
      parsed.positional.push_back(arg);
    }
  }
  // Operand::paths counts as one operand but may take several words, so it turns the exact count
  // into a minimum: a command whose one operand is paths accepts one word or five, and refuses
  // none. It is looked for only in the last place.
  const bool variadic = !command->operands.empty() && command->operands.back() == Operand::paths;
  const std::size_t wanted = command->operands.size();
  if (variadic ? parsed.positional.size() < wanted : parsed.positional.size() != wanted) {
    throw PanelError(parsed.command, "takes" + takes(*command));
  }
  // Only the presence of -o is checked here, not the extension that the command's output_extension
  // asks for.
  if (command->output != OutputKind::none && !parsed.has("-o")) {
    throw PanelError(parsed.command, "needs -o OUTPUT");
  }
  return parsed;
}
