// Every call into module code goes through a ModuleCall, which names the
// routine in the call monitor the worker shares with the supervisor: the
// supervisor times the call and, when the worker ends inside it, names it.
// On return the host's floating-point control state is put back, so a
// module that unmasks exceptions can fault only in its own code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "panel/protocol/call_monitor.h"

// The exit status of a worker whose fault handler answered.
inline constexpr unsigned CRASH_EXIT_STATUS = 2;

// Records calls in `monitor` from now on (the worker's shared one); until
// then a monitor of the process's own.
void watch_calls(protocol::CallMonitor* monitor);
protocol::CallMonitor& call_monitor();

// Installs the fault handlers: a fault is written to the monitor and the
// process ends with CRASH_EXIT_STATUS; no Windows error box, no debugger.
void report_crashes();

// The module's image, so a fault on a thread of its own is known as its.
void set_module_image(const void* base, std::size_t size);

class ModuleCall {
 public:
  explicit ModuleCall(const char* routine) : ModuleCall(nullptr, 0, routine) {}
  ModuleCall(const char* record, std::size_t index, const char* routine);
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;
};
