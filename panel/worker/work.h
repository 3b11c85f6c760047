// The worker: this program in its internal mode, started by the supervisor
// with its channel and call monitor. It loads the module and does the part
// of a command that needs it, sending the report and outputs back.
#pragma once

#include <string>
#include <vector>

#include "panel/host/panel_host.h"
#include "panel/language/arguments.h"

// `panel.exe --worker CHANNEL MONITOR COMMAND ARGS...`; never returns.
[[noreturn]] void worker_main(const std::vector<std::string>& args);

// The host settings shared by the commands: --gauge, --size, --backdrop.
HostOptions host_options(const Arguments& arguments);

// A command's end: status 0 or 1 and the last line for standard error (a
// failed expectation); bad input throws PanelError instead.
struct WorkResult {
  int status = 0;
  std::string last_line;
};
WorkResult check_in_worker(const Arguments& arguments);
// check's problems with a loaded module, as data: the view's reload check.
std::vector<std::string> check_problems(const std::string& path, PanelHost& host);
// Serves a gauge to the view, request by request, from `requests`.
WorkResult serve_in_worker(void* requests, const std::vector<std::string>& args);
WorkResult render_in_worker(const Arguments& arguments);
WorkResult play_in_worker(const Arguments& arguments);
