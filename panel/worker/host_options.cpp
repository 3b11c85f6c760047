// The host settings the module's side takes from the command line.
#include "panel/files/panel_error.h"
#include "panel/protocol/options.h"
#include "panel/worker/work.h"

HostOptions host_options(const Arguments& arguments) {
  HostOptions options;
  if (arguments.has("--gauge")) {
    options.gauge = arguments.option("--gauge");
  }
  if (arguments.has("--size")) {
    options.size = parse_size(arguments.option("--size"));
    if (!options.size) {
      throw PanelError("--size \"" + arguments.option("--size") + "\"",
                       "expected WIDTHxHEIGHT, each a whole number from 1 to 8192");
    }
  }
  if (arguments.has("--backdrop")) {
    const auto backdrop = parse_backdrop(arguments.option("--backdrop"));
    if (!backdrop) {
      throw PanelError("--backdrop \"" + arguments.option("--backdrop") + "\"",
                       "expected grey or checker");
    }
    options.backdrop = *backdrop;
  }
  return options;
}
