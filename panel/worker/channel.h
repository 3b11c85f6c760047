// The worker's side of its channel: the report, notes, results and outputs
// go to the supervisor, which alone prints and writes them. The worker's
// standard streams are left to the module, so nothing it prints passes as
// the report.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "panel/protocol/messages.h"
#include "panel/protocol/pipe.h"

namespace worker {

void connect(HANDLE pipe);

// Text for standard output; goes out in large pieces.
void report(const std::string& text);

// A framed message into the call monitor's tail, in order with the report:
// what a crashed worker had not sent is still read from there.
void keep_framed(const std::vector<unsigned char>& framed);
// A result of the run's, in order with the report.
template <typename R>
void record(const R& result) {
  keep_framed(protocol::framed(result));
}
// A message sent at once, after what waits before it.
void send_framed(const std::vector<unsigned char>& framed);
template <typename R>
void send(const R& message) {
  send_framed(protocol::framed(message));
}

// An output file, written in pieces; the supervisor stages it beside its
// path and moves it into place only once the worker has ended cleanly.
class Output {
 public:
  explicit Output(const std::string& path);
  ~Output();
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  void write(const void* bytes, std::size_t size);
  void close();

 private:
  void flush();
  std::uint32_t id_;
  std::vector<unsigned char> buffer_;
  bool open_ = true;
};

void write_output(const std::string& path, const std::vector<unsigned char>& bytes);
// A folder the outputs go into; the supervisor makes it if missing.
void output_folder(const std::string& path);
// Files in `folder` matching `pattern` that this run's outputs replace:
// removed only when the run succeeds.
void clear_outputs(const std::string& folder, const std::string& pattern);

// The worker's answer: its status and the last line for standard error.
// Ends the worker; nothing of the module runs after it.
[[noreturn]] void finish(int status, const std::string& last_line);
// The answer to one script of a suite, the worker staying for the next.
void answer_and_stay(int status, const std::string& last_line);

}  // namespace worker
