// `panel view FILE.gau` as the command line gives it: the settings read
// and checked, then the session to its end.
#include "panel/view/view_command.h"

#include "panel/files/panel_error.h"
#include "panel/language/options.h"
#include "panel/supervisor/file_identity.h"
#include "panel/view/session.h"
#include "panel/web/web_access.h"

int run_view(const Arguments& arguments) {
  ViewSettings settings;
  settings.path = arguments.positional[0];
  if (arguments.has("--gauge")) {
    settings.gauge = arguments.option("--gauge");
  }
  settings.size = size_argument(arguments);
  if (backdrop_argument(arguments)) {
    settings.backdrop = arguments.option("--backdrop");
  }
  settings.rate = rate_argument(arguments);
  settings.call_limit = call_limit_argument(arguments);
  settings.run_limit = run_limit_argument(arguments);
  if (arguments.has("--pictures")) {
    settings.pictures = arguments.option("--pictures");
    while (settings.pictures.size() > 1 &&
           (settings.pictures.back() == '/' || settings.pictures.back() == '\\')) {
      settings.pictures.pop_back();
    }
  }
  if (arguments.has("--web")) {
    settings.web = web::parse_listen(arguments.option("--web"));
  }
  settings.windows = !settings.web || arguments.has("--windows");
  if (arguments.has("--record")) {
    settings.record = arguments.option("--record");
    const auto module = identify(settings.path);
    if (module && identify(*settings.record) == module) {
      throw PanelError(*settings.record, "is the module " + settings.path +
                                             " itself; the recording would overwrite it");
    }
  }
  ViewSession session(std::move(settings));
  const int status = session.run();
  session.close();
  // The windows go with the process's display connection, at once: Wine
  // waits up to two seconds a window for a window manager's answer when a
  // window is destroyed, and there may be none. The web server has stopped.
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
