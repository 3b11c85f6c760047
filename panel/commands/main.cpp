// panel: a stand-in for the simulator's panel system that loads a gauge
// module, serves and drives it, draws it and checks it.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "panel/commands/commands.h"
#include "panel/files/panel_error.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
    std::fputs(usage().c_str(), stdout);
    return 0;
  }
  try {
    const Arguments arguments = parse_arguments(args);
    if (arguments.command == "check") {
      return run_check(arguments);
    }
    if (arguments.command == "render") {
      return run_render(arguments);
    }
    return run_play(arguments);
  } catch (const PanelError& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "panel: %s: %s\n", error.where.c_str(), error.what());
    return 2;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    std::fprintf(stderr, "panel: %s\n", error.what());
    return 2;
  }
}
