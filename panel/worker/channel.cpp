#include "panel/worker/channel.h"

#include <cstring>

#include "panel/host/module_call.h"
#include "panel/protocol/messages.h"

namespace worker {

namespace {

HANDLE channel = INVALID_HANDLE_VALUE;
// A module's own thread may send a key event (and so a report line) while
// the main thread writes: one writer at a time, so messages stay whole.
CRITICAL_SECTION writing;

class Writing {
 public:
  Writing() { EnterCriticalSection(&writing); }
  ~Writing() { LeaveCriticalSection(&writing); }
  Writing(const Writing&) = delete;
  Writing& operator=(const Writing&) = delete;
};
std::uint32_t next_output = 1;

// An output's data and its close wait here, framed, to go out in one write
// with the next message that must leave at once (under Wine each write is a
// round trip to the server every process shares). Only those wait: a run
// that ends without its answer has its outputs discarded anyway, and an
// output's open, which the supervisor needs to know the lines naming it,
// goes at once.
std::vector<unsigned char> waiting;
constexpr std::size_t WAITING_MAX = 1u << 16;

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

void write_or_end(protocol::Message type, const void* bytes, std::size_t size) {
  protocol::frame(waiting, type, bytes, size);
  write_waiting();
}

// The report gathers in the call monitor's tail (a long play logs millions
// of short lines) and goes out in large pieces, framed behind what waits.
// What the tail holds the supervisor reads itself if the worker dies, so
// text taken from it goes out in the same breath.
void frame_report() {
  protocol::CallMonitor& monitor = call_monitor();
  const std::uint32_t used = monitor.report_used;
  if (used == 0) {
    return;
  }
  protocol::frame(waiting, protocol::Message::report, monitor.report_tail, used);
  monitor.report_used = 0;
}

// Everything else goes after the report written before it, in one write.
void send_or_end(protocol::Message type, const void* bytes, std::size_t size) {
  const Writing one;
  frame_report();
  write_or_end(type, bytes, size);
}

std::vector<unsigned char> with_id(std::uint32_t id, const void* bytes, std::size_t size) {
  std::vector<unsigned char> payload;
  payload.reserve(size + 4);
  protocol::put_u32(payload, id);
  const auto* at = static_cast<const unsigned char*>(bytes);
  payload.insert(payload.end(), at, at + size);
  return payload;
}

void send_with_id(protocol::Message type, std::uint32_t id, const void* bytes, std::size_t size) {
  const std::vector<unsigned char> payload = with_id(id, bytes, size);
  send_or_end(type, payload.data(), payload.size());
}

// An output's data or close, waiting.
void send_output(protocol::Message type, std::uint32_t id, const void* bytes, std::size_t size) {
  const Writing one;
  const std::vector<unsigned char> payload = with_id(id, bytes, size);
  protocol::frame(waiting, type, payload.data(), payload.size());
  if (waiting.size() >= WAITING_MAX) {
    write_waiting();
  }
}

}  // namespace

void connect(HANDLE pipe) {
  InitializeCriticalSection(&writing);
  channel = pipe;
}

void send_raw(protocol::Message type, const void* bytes, std::size_t size) {
  send_or_end(type, bytes, size);
}

void report(const std::string& text) {
  const Writing one;
  protocol::CallMonitor& monitor = call_monitor();
  if (monitor.report_used + text.size() > sizeof monitor.report_tail) {
    frame_report();
    write_waiting();
  }
  if (text.size() > sizeof monitor.report_tail) {
    write_or_end(protocol::Message::report, text.data(), text.size());
    return;
  }
  std::memcpy(monitor.report_tail + monitor.report_used, text.data(), text.size());
  monitor.report_used = monitor.report_used + static_cast<std::uint32_t>(text.size());
}

void note(const std::string& line) {
  send_or_end(protocol::Message::note, line.data(), line.size());
}

Output::Output(const std::string& path) : id_(next_output++) {
  send_with_id(protocol::Message::output_open, id_, path.data(), path.size());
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
    send_output(protocol::Message::output_data, id_, buffer_.data(), buffer_.size());
    buffer_.clear();
  }
}

void Output::close() {
  if (open_) {
    flush();
    send_output(protocol::Message::output_close, id_, nullptr, 0);
    open_ = false;
  }
}

void write_output(const std::string& path, const std::vector<unsigned char>& bytes) {
  Output output(path);
  output.write(bytes.data(), bytes.size());
  output.close();
}

void output_folder(const std::string& path) {
  send_or_end(protocol::Message::output_folder, path.data(), path.size());
}

void clear_outputs(const std::string& folder, const std::string& pattern) {
  std::vector<unsigned char> payload;
  protocol::put_u32(payload, static_cast<std::uint32_t>(folder.size()));
  payload.insert(payload.end(), folder.begin(), folder.end());
  payload.insert(payload.end(), pattern.begin(), pattern.end());
  send_or_end(protocol::Message::output_clear, payload.data(), payload.size());
}

void answer_and_stay(int status, const std::string& last_line) {
  const Writing one;
  frame_report();
  protocol::frame(waiting, protocol::Message::next, nullptr, 0);
  const std::vector<unsigned char> answer =
      with_id(static_cast<std::uint32_t>(status), last_line.data(), last_line.size());
  write_or_end(protocol::Message::finished, answer.data(), answer.size());
}

void finish(int status, const std::string& last_line) {
  send_with_id(protocol::Message::finished, static_cast<std::uint32_t>(status), last_line.data(),
               last_line.size());
  // No exit routine and no DLL detach: the module is already unloaded, and
  // what it left behind must not get the last word.
  TerminateProcess(GetCurrentProcess(), 0);
  for (;;) {
    Sleep(INFINITE);
  }
}

}  // namespace worker
