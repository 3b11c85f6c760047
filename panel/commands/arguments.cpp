#include <set>

#include "panel/commands/commands.h"
#include "panel/commands/options.h"
#include "panel/files/panel_error.h"
#include "panel/host/panel_host.h"

std::string usage() {
  return "usage:\n"
         "  panel check FILE.gau [--gauge NAME]\n"
         "  panel render FILE.gau [--gauge NAME] [--throttle 1=V,2=V,3=V,4=V] [--icon N] [--size "
         "WxH]\n"
         "               [--updates N] [--backdrop grey|checker] -o OUT.png\n"
         "  panel play FILE.gau SCRIPT [--gauge NAME] [--backdrop grey|checker] -o DIR\n";
}

Arguments parse_arguments(const std::vector<std::string>& args) {
  static const std::map<std::string, std::pair<std::size_t, std::set<std::string>>> commands = {
      {"check", {1, {"--gauge"}}},
      {"render",
       {1, {"--gauge", "--throttle", "--icon", "--size", "--updates", "--backdrop", "-o"}}},
      {"play", {2, {"--gauge", "--backdrop", "-o"}}},
  };
  if (args.empty()) {
    throw PanelError("panel", "no command given (check, render or play)");
  }
  Arguments parsed;
  parsed.command = args[0];
  const auto command = commands.find(parsed.command);
  if (command == commands.end()) {
    throw PanelError(parsed.command, "unknown command (check, render or play)");
  }
  const auto& [positional_count, known] = command->second;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() > 1 && arg[0] == '-') {
      if (known.count(arg) == 0) {
        throw PanelError(arg, "unknown option for " + parsed.command);
      }
      if (i + 1 >= args.size()) {
        throw PanelError(arg, "needs a value");
      }
      parsed.options[arg] = args[++i];
    } else {
      parsed.positional.push_back(arg);
    }
  }
  if (parsed.positional.size() != positional_count) {
    throw PanelError(parsed.command,
                     positional_count == 1 ? "takes one FILE.gau" : "takes FILE.gau and SCRIPT");
  }
  if (known.count("-o") != 0 && !parsed.has("-o")) {
    throw PanelError(parsed.command, "needs -o OUTPUT");
  }
  return parsed;
}

HostOptions host_options(const Arguments& arguments) {
  const std::string& path = arguments.positional[0];
  HostOptions options;
  if (arguments.has("--gauge")) {
    options.gauge = arguments.option("--gauge");
  }
  if (arguments.has("--size")) {
    options.size = parse_size(arguments.option("--size"));
    if (!options.size) {
      throw PanelError(path, "--size \"" + arguments.option("--size") +
                                 "\": expected WIDTHxHEIGHT, each a whole number from 1 to 8192");
    }
  }
  if (arguments.has("--backdrop")) {
    const auto backdrop = parse_backdrop(arguments.option("--backdrop"));
    if (!backdrop) {
      throw PanelError(
          path, "--backdrop \"" + arguments.option("--backdrop") + "\": expected grey or checker");
    }
    options.backdrop = *backdrop;
  }
  return options;
}
