#include "panel/worker/channel.h"

#include <atomic>
#include <cstring>

#include "panel/host/module_call.h"

namespace worker {

namespace {

HANDLE channel = INVALID_HANDLE_VALUE;
// A module's own thread may send a key event (and so a result) while the
// main thread writes: one writer at a time, so messages stay whole.
CRITICAL_SECTION writing;

class Writing {
 public:
  Writing() { EnterCriticalSection(&writing); }
  ~Writing() { LeaveCriticalSection(&writing); }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
};
std::uint32_t next_output = 1;

// An output's folder, open, data and close wait here, framed, in order, to
// go out in one write with the next message that must leave at once (under
// Wine each write is a round trip to the server every process shares). Only
// those wait: a run that ends without its answer has its outputs discarded
// anyway.
std::vector<unsigned char> waiting;
constexpr std::size_t WAITING_MAX = 1u << 16;

// Where the report message being lengthened starts in the tail, while the
// tail's last message is one.
constexpr std::uint32_t NO_REPORT = ~0u;
std::uint32_t open_report = NO_REPORT;

void write_waiting() {
  if (waiting.empty()) {
    return;
  }
  // A supervisor that no longer listens has ended the run.
  if (!protocol::send_frames(channel, waiting.data(), waiting.size())) {
    TerminateProcess(GetCurrentProcess(), 2);
  }
  waiting.clear();
}

// The tail's messages (the report and the results framed since the last
// send) go out behind what waits, in one write with what follows them.
void take_tail() {
  protocol::CallMonitor& monitor = call_monitor();
  const std::uint32_t used = monitor.tail_used;
  if (used == 0) {
    return;
  }
  waiting.insert(waiting.end(), monitor.tail, monitor.tail + used);
  monitor.tail_used = 0;
  open_report = NO_REPORT;
}

// The supervisor reads the tail only once the worker has ended: bytes are
// written before the count that takes them in moves.
void publish(std::uint32_t used) {
  std::atomic_signal_fence(std::memory_order_seq_cst);
  call_monitor().tail_used = used;
}

// Appends bytes to the tail, sending what it holds first when they would
// not fit; false when they are too many for the tail at all.
bool into_tail(const void* bytes, std::size_t size) {
  protocol::CallMonitor& monitor = call_monitor();
  if (monitor.tail_used + size > sizeof monitor.tail) {
    take_tail();
    write_waiting();
  }
  if (size > sizeof monitor.tail) {
    return false;
  }
  std::memcpy(monitor.tail + monitor.tail_used, bytes, size);
  publish(monitor.tail_used + static_cast<std::uint32_t>(size));
  return true;
}

void send_now(const std::vector<unsigned char>& framed) {
  take_tail();
  waiting.insert(waiting.end(), framed.begin(), framed.end());
  write_waiting();
}

// An output's folder, open, data or close, waiting.
template <typename R>
void send_output(const R& message) {
  const Writing one;
  protocol::frame_into(waiting, message);
  if (waiting.size() >= WAITING_MAX) {
    take_tail();
    write_waiting();
  }
}

}  // namespace

void connect(HANDLE pipe) {
  InitializeCriticalSection(&writing);
  channel = pipe;
}

void send_framed(const std::vector<unsigned char>& framed) {
  const Writing one;
  send_now(framed);
}

void keep_framed(const std::vector<unsigned char>& framed) {
  const Writing one;
  open_report = NO_REPORT;
  if (!into_tail(framed.data(), framed.size())) {
    send_now(framed);
  }
}

// A run of report text lengthens the tail's last report message rather
// than framing each line: a long play logs millions of short lines.
void report(const std::string& text) {
  const Writing one;
  protocol::CallMonitor& monitor = call_monitor();
  if (open_report != NO_REPORT && monitor.tail_used + text.size() <= sizeof monitor.tail) {
    // The text, then the message's length and its text's count, then the
    // tail's count: a worker that ends before the last leaves a message
    // whose bytes are all written (WorkerProcess::unsent_messages reads it).
    std::memcpy(monitor.tail + monitor.tail_used, text.data(), text.size());
    std::atomic_signal_fence(std::memory_order_seq_cst);
    for (const std::uint32_t field : {open_report + 4, open_report + 8}) {
      std::uint32_t length = 0;
      std::memcpy(&length, monitor.tail + field, 4);
      length += static_cast<std::uint32_t>(text.size());
      std::memcpy(monitor.tail + field, &length, 4);
    }
    publish(monitor.tail_used + static_cast<std::uint32_t>(text.size()));
    return;
  }
  const std::vector<unsigned char> message = protocol::framed(protocol::Report{text});
  if (into_tail(message.data(), message.size())) {
    open_report = monitor.tail_used - static_cast<std::uint32_t>(message.size());
  } else {
    send_now(message);
  }
}


Output::Output(const std::string& path) : id_(next_output++) {
  send_output(protocol::OutputOpen{id_, path});
}

Output::~Output() { close(); }

void Output::write(const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  buffer_.insert(buffer_.end(), at, at + size);
  if (buffer_.size() >= (1u << 16)) {
    flush();
  }
}

void Output::flush() {
  if (!buffer_.empty()) {
    protocol::OutputData data{id_, {}};
    data.bytes.swap(buffer_);
    send_output(data);
    buffer_.clear();
  }
}

void Output::close() {
  if (open_) {
    flush();
    send_output(protocol::OutputClose{id_});
    open_ = false;
  }
}

void write_output(const std::string& path, const std::vector<unsigned char>& bytes) {
  Output output(path);
  output.write(bytes.data(), bytes.size());
  output.close();
}

void output_folder(const std::string& path) { send_output(protocol::OutputFolder{path}); }

void clear_outputs(const std::string& folder, const std::string& pattern) {
  send_output(protocol::OutputClear{folder, pattern});
}

void answer_and_stay(int status, const std::string& last_line) {
  send(protocol::Finished{static_cast<std::uint32_t>(status), last_line, true});
}

void finish(int status, const std::string& last_line) {
  send(protocol::Finished{static_cast<std::uint32_t>(status), last_line, false});
  // No exit routine and no DLL detach: the module is already unloaded, and
  // what it left behind must not get the last word.
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) {
    Sleep(INFINITE);
  }
}

}  // namespace worker
