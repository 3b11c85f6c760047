#include "panel/host/module_call.h"

#include <windows.h>

namespace {

protocol::CallMonitor own_monitor{};
protocol::CallMonitor* monitor = &own_monitor;

// The host's floating-point control state, as the process began.
std::uint16_t host_x87_control = 0x027F;
std::uint32_t host_mxcsr = 0x1F80;

void note_fault(const EXCEPTION_RECORD& record) {
  monitor->fault_code = static_cast<std::uint32_t>(record.ExceptionCode);
  monitor->fault_address =
      static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  const protocol::CallFrame* frame = protocol::current_frame(*monitor);
  monitor->fault_in_call = frame != nullptr ? 1 : 0;
  monitor->fault_frame = frame != nullptr ? *frame : monitor->last_returned;
}

LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  static volatile LONG entered = 0;
  if (InterlockedExchange(&entered, 1) == 0) {
    note_fault(*info->ExceptionRecord);
    monitor->faulted = 1;
  }
  TerminateProcess(GetCurrentProcess(), CRASH_EXIT_STATUS);
  return EXCEPTION_EXECUTE_HANDLER;
}

// Sees every fault first, before any handler of the module's: if the
// module then resets the crash filter or the fault ends the process some
// other way, the supervisor still knows what happened where.
LONG WINAPI first_sight(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code >= 0xC0000000u && monitor->faulted == 0) {
    note_fault(*info->ExceptionRecord);
    monitor->fault_sequence = monitor->sequence;
    // A module may have put its own crash filter in place, or none, which
    // would hand an unhandled fault to Wine's or Windows' own report: the
    // host's is put back before the fault goes on its way.
    SetUnhandledExceptionFilter(report_crash);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

void watch_calls(protocol::CallMonitor* shared) {
  monitor = shared != nullptr ? shared : &own_monitor;
}

protocol::CallMonitor& call_monitor() { return *monitor; }

void report_crashes() {
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(report_crash);
  AddVectoredExceptionHandler(1, first_sight);
  std::uint16_t x87 = 0;
  std::uint32_t mxcsr = 0;
  asm volatile("fnstcw %0" : "=m"(x87));
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  host_x87_control = x87;
  host_mxcsr = mxcsr;
}

void set_module_image(const void* base, std::size_t size) {
  monitor->module_base = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(base));
  monitor->module_size = static_cast<std::uint32_t>(size);
}

ModuleCall::ModuleCall(const char* record, std::size_t index, const char* routine) {
  const std::int32_t depth = monitor->depth;
  if (depth >= 0 && depth < static_cast<std::int32_t>(protocol::MAX_CALL_DEPTH)) {
    protocol::set_frame(monitor->frames[depth], record, static_cast<std::uint32_t>(index), routine);
  }
  monitor->depth = depth + 1;
  monitor->sequence = monitor->sequence + 1;
}

ModuleCall::~ModuleCall() {
  // The module may have unmasked exceptions or left flags pending.
  asm volatile("fnclex\n\tfldcw %0" : : "m"(host_x87_control));
  asm volatile("ldmxcsr %0" : : "m"(host_mxcsr));
  if (const protocol::CallFrame* frame = protocol::current_frame(*monitor)) {
    monitor->last_returned = *frame;
  }
  monitor->depth = monitor->depth - 1;
  monitor->sequence = monitor->sequence + 1;
}
