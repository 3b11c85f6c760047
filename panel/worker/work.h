// The worker: this program in its internal mode, started by the supervisor
// with its channel and call monitor. It loads the module and does the part
// of a command that needs it, sending the report, results and outputs back.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "panel/host/panel_host.h"
#include "panel/language/arguments.h"
#include "panel/language/command_line.h"

// `panel.exe --worker CHANNEL MONITOR REQUESTS`; takes its start from the
// request pipe (protocol/worker_start.h) and never returns.
[[noreturn]] void worker_main(const std::vector<std::string>& args, CommandTable commands);

// The script text a kept worker's play was sent with its request, for the
// play to run as the supervisor read it; none for a play of its own.
const std::optional<std::string>& sent_script();
void set_sent_script(std::optional<std::string> text);

// The host settings shared by the commands: --gauge, --size, --backdrop.
HostOptions host_options(const Arguments& arguments);

// check's problems with a loaded module, as data: the view's reload check.
std::vector<std::string> check_problems(PanelHost& host);
// Serves a gauge to the view, request by request, from `requests`: the
// view's command line, its file the copy to load.
WorkResult serve_in_worker(void* requests, const Arguments& view, bool check_first);
