// What the panel does when code it runs faults: one line on standard error,
// `FILE: the module crashed in ROUTINE (exception CODE at ADDRESS)`, the
// outputs still under their temporary names deleted, and exit status 2, so
// a crash never reads as success and never leaves a partial file. Calls into
// the module go through ModuleCall, which names the routine for that line.
#pragma once

#include <cstddef>
#include <string>

inline constexpr unsigned CRASH_EXIT_STATUS = 2;

// Installs the process's unhandled-exception filter.
void report_crashes();

// The module file the line names; empty when none is loaded.
void set_crash_module(const std::string& path);

// Names the module routine running while it is in scope: "install", or
// "element 3's y callback" as ("element", 2, "y callback"). Cheap enough
// for every callback of every refresh: the name is put together only when
// a crash is reported.
class ModuleCall {
 public:
  explicit ModuleCall(const char* routine) : ModuleCall(nullptr, 0, routine) {}
  ModuleCall(const char* record, std::size_t index, const char* routine);
  ~ModuleCall();
  ModuleCall(const ModuleCall&) = delete;
  ModuleCall& operator=(const ModuleCall&) = delete;

  // The routine's name, as the crash line gives it, into `out`.
  void describe(char* out, std::size_t size) const;

 private:
  const char* record_;
  std::size_t index_;
  const char* routine_;
  const ModuleCall* outer_;
};

// A file that exists only until the command finishes: a crash deletes it,
// and so does a command refusing the module part way (see below).
void remove_on_crash(const std::string& path);
// Every file in `folder` whose name matches `pattern` (Windows wildcards).
void remove_on_crash(const std::string& folder, const std::string& pattern);
// Deletes them all now: for a command that stops with exit status 2.
void discard_unfinished_outputs();
