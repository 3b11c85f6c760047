// What the worker shows the supervisor of its calls into module code, in a
// section of memory both map: which routine it is in, a counter that moves
// at every entry and exit (so the supervisor can time a call without a
// message per call), and the fault that ended it, if one did.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace protocol {

struct CallFrame {
  char record[24];  // "element", or empty for a routine of the gauge's own
  std::uint32_t index;
  char routine[40];  // "install", "y callback"
};

inline constexpr unsigned MAX_CALL_DEPTH = 8;

struct CallMonitor {
  volatile std::int32_t depth;
  volatile std::uint32_t sequence;
  CallFrame frames[MAX_CALL_DEPTH];
  CallFrame last_returned;  // the routine most recently left
  // Set by the worker's fault handlers before the worker ends.
  volatile std::int32_t faulted;
  std::uint32_t fault_code;
  std::uint32_t fault_address;
  CallFrame fault_frame;
  std::int32_t fault_in_call;
  // The sequence when a fault was first seen: it was the worker's end if no
  // call began or ended after it.
  std::uint32_t fault_sequence;
  // The module's image, for a fault on a thread of the module's own.
  std::uint32_t module_base;
  std::uint32_t module_size;
  // The messages framed since the worker last sent (the report's lines and
  // a play's results): a run of short ones goes out in large pieces, and
  // what a hung or crashed worker had not sent yet is still the
  // supervisor's to read.
  volatile std::uint32_t tail_used;
  unsigned char tail[32768];
  // A worker that plays script after script takes each request here, one
  // at a time, when the supervisor sets the request event: the framed
  // message when it fits (its length), else 0 and the message comes down
  // the request pipe. A blocking read of a pipe costs a handful of Wine
  // server requests; the event's wait, one.
  volatile std::uint32_t request_used;
  unsigned char request[16384];
};

// The call the worker is in now, the innermost one kept (deeper calls than
// the frames hold show as the deepest kept); null when it is in none.
inline const CallFrame* current_frame(const CallMonitor& monitor) {
  const std::int32_t depth = monitor.depth;
  if (depth <= 0) {
    return nullptr;
  }
  return &monitor.frames[depth <= static_cast<std::int32_t>(MAX_CALL_DEPTH) ? depth - 1
                                                                            : MAX_CALL_DEPTH - 1];
}

inline void copy_name(char* out, std::size_t size, const char* text) {
  std::size_t i = 0;
  for (; text != nullptr && text[i] != '\0' && i + 1 < size; ++i) {
    out[i] = text[i];
  }
  out[i] = '\0';
}

inline void set_frame(CallFrame& frame, const char* record, std::uint32_t index,
                      const char* routine) {
  copy_name(frame.record, sizeof frame.record, record);
  frame.index = index;
  copy_name(frame.routine, sizeof frame.routine, routine);
}

// "install", or "element 3's y callback" for ("element", 2, "y callback").
inline void describe(const CallFrame& frame, char* out, std::size_t size) {
  if (frame.record[0] == '\0') {
    std::snprintf(out, size, "%.40s", frame.routine);
  } else {
    std::snprintf(out, size, "%.24s %lu's %.40s", frame.record,
                  static_cast<unsigned long>(frame.index) + 1, frame.routine);
  }
}

}  // namespace protocol
