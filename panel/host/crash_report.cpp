/*
 * Turns an unhandled fault into one line on standard error and a fixed exit status, after deleting
 * the registered temporary files. ModuleCall objects form a stack through current_call, and the
 * filter reads its top to tell a fault in a module routine from one in the panel itself. The
 * module path and the file lists are plain globals, so they must be filled in before the fault
 * they are meant for.
 */
#include "panel/host/crash_report.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "panel/files/paths.h"

namespace {

std::string crash_module;
// Innermost ModuleCall in scope, or null while no module routine runs.
const ModuleCall* current_call = nullptr;
std::vector<std::wstring> temporary_outputs;
std::vector<std::pair<std::wstring, std::wstring>> temporary_patterns;  // folder, pattern

LONG WINAPI report_crash(EXCEPTION_POINTERS* info) {
  static volatile LONG entered = 0;
  // Only the first fault is reported; another one arriving here, say from a second thread, ends
  // the process at once.
  if (InterlockedExchange(&entered, 1) != 0) {
    TerminateProcess(GetCurrentProcess(), CRASH_EXIT_STATUS);
  }
  discard_unfinished_outputs();
  const EXCEPTION_RECORD& record = *info->ExceptionRecord;
  const char* file = crash_module.empty() ? "panel" : crash_module.c_str();
  const auto address =
      static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(record.ExceptionAddress));
  char line[1024];
  if (current_call != nullptr) {
    char routine[160];
    current_call->describe(routine, sizeof routine);
    std::snprintf(line, sizeof line,
                  "panel: %s: the module crashed in %s (exception 0x%08lX at 0x%08lX)\n", file,
                  routine, static_cast<unsigned long>(record.ExceptionCode), address);
  } else {
    std::snprintf(
        line, sizeof line,
        "panel: %s: the panel crashed serving the module (exception 0x%08lX at 0x%08lX)\n", file,
        static_cast<unsigned long>(record.ExceptionCode), address);
  }
  // TerminateProcess does not flush the C library's buffers, so output already printed would be
  // lost without this.
  std::fflush(stdout);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(std::strlen(line)), &written,
            nullptr);
  TerminateProcess(GetCurrentProcess(), CRASH_EXIT_STATUS);
  return EXCEPTION_EXECUTE_HANDLER;
}

}  // namespace

void discard_unfinished_outputs() {
  // The lists are not emptied, and a file that cannot be deleted is passed over, so one failure
  // does not stop the rest.
  for (const std::wstring& path : temporary_outputs) {
    DeleteFileW(path.c_str());
  }
  for (const auto& [folder, pattern] : temporary_patterns) {
    delete_matching_files(folder, pattern);
  }
}

void report_crashes() {
  // No Windows error box and no debugger for a fault: the filter answers.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  SetUnhandledExceptionFilter(report_crash);
}

void set_crash_module(const std::string& path) { crash_module = path; }

// Keeps the pointers, not copies of the text, so both strings must outlive the object. Calls may
// nest: the outer one is remembered and becomes current again on destruction.
ModuleCall::ModuleCall(const char* record, std::size_t index, const char* routine)
    : record_(record), index_(index), routine_(routine), outer_(current_call) {
  current_call = this;
}

ModuleCall::~ModuleCall() { current_call = outer_; }

void ModuleCall::describe(char* out, std::size_t size) const {
  if (record_ == nullptr) {
    std::snprintf(out, size, "%s", routine_);
  } else {
    std::snprintf(out, size, "%s %lu's %s", record_, static_cast<unsigned long>(index_ + 1),
                  routine_);
  }
}

// The name is converted to wide characters here, which leaves that work out of the crash path.
void remove_on_crash(const std::string& path) { temporary_outputs.push_back(wide_path(path)); }

void remove_on_crash(const std::string& folder, const std::string& pattern) {
  temporary_patterns.emplace_back(wide_path(folder), wide(pattern));
}
