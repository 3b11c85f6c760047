// The host settings the module's side takes from the command line.
#include "panel/language/options.h"
#include "panel/worker/work.h"

HostOptions host_options(const Arguments& arguments) {
  HostOptions options;
  if (arguments.has("--gauge")) {
    options.gauge = arguments.option("--gauge");
  }
  options.size = size_argument(arguments);
  options.backdrop = backdrop_argument(arguments).value_or(Backdrop::panel_grey);
  return options;
}
