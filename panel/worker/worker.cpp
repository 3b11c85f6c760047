#include <windows.h>

#include <cstdlib>
#include <exception>
#include <new>

#include "panel/files/panel_error.h"
#include "panel/host/module_call.h"
#include "panel/protocol/call_monitor.h"
#include "panel/worker/channel.h"
#include "panel/worker/work.h"

namespace {

HANDLE handle_argument(const std::string& text) {
  return reinterpret_cast<HANDLE>(
      static_cast<std::uintptr_t>(std::strtoul(text.c_str(), nullptr, 10)));
}

WorkResult run_command(const std::vector<std::string>& args, HANDLE requests) {
  if (!args.empty() && args[0] == "serve") {
    return serve_in_worker(requests, args);
  }
  Arguments arguments;
  if (!from_worker_line(args, arguments)) {
    throw PanelError("panel", "its worker was started with a command line it cannot read");
  }
  if (arguments.command == "check") {
    return check_in_worker(arguments);
  }
  if (arguments.command == "render") {
    return render_in_worker(arguments);
  }
  if (arguments.command == "play") {
    return play_in_worker(arguments);
  }
  throw PanelError(arguments.command, "is not a command the worker runs");
}

}  // namespace

void worker_main(const std::vector<std::string>& args) {
  // Interrupts are the supervisor's to handle; it ends the worker.
  SetConsoleCtrlHandler(nullptr, TRUE);
  if (args.size() < 4) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
  const HANDLE monitor_section = handle_argument(args[2]);
  auto* monitor = static_cast<protocol::CallMonitor*>(
      MapViewOfFile(monitor_section, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(protocol::CallMonitor)));
  if (monitor == nullptr) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
  watch_calls(monitor);
  report_crashes();
  worker::connect(handle_argument(args[1]));
  const std::vector<std::string> command(args.begin() + 4, args.end());
  // The module file, as the user named it: the first file of the line.
  const std::string module = command.size() >= 3 && command[1] != "0" ? command[2] : std::string();
  int status = 2;
  std::string last_line;
  try {
    const WorkResult result = run_command(command, handle_argument(args[3]));
    status = result.status;
    last_line = result.last_line;
  } catch (const PanelError& error) {
    last_line = error.where.empty() ? "panel: " + std::string(error.what())
                                    : "panel: " + error.where + ": " + error.what();
  } catch (const std::bad_alloc&) {
    last_line = "panel: " + module + ": out of memory";
  } catch (const std::exception& error) {
    last_line = "panel: " + module + ": " + error.what();
  }
  worker::finish(status, last_line);
}
