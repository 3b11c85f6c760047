// The messages the worker and the supervisor exchange over the worker's
// channel, a pipe of its own (the worker's standard streams belong to the
// module; pipe.h reads and writes it): a type, a length and that many
// bytes, each message a record encoded by the codec. Every message type is named here once; the
// records of the view's service, a play's results and the worker's start have headers of their own,
// and message_sets.h lists what each side reads.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "panel/protocol/codec.h"

namespace protocol {

enum class Message : std::uint32_t {
  // worker -> supervisor
  report = 1,     // text for standard output
  note,           // a line for standard error: none of the panel's, so a module's
  progress,       // a play's refreshes so far, for standard error
  output_open,    // an output file, by id and path
  output_data,    // bytes of an open output
  output_close,   // an output written whole
  output_folder,  // a folder the outputs go into, made if missing
  output_clear,   // old outputs in a folder to go when the run is kept
  finished,       // the worker's answer: status and last line
  loaded,         // a served gauge's module is loaded (the view's)
  reply,          // the state after a request (the view's)
  step_result,    // a play's results (results.h)
  picture_written,
  image_compared,
  event_sent,
  timeline,
  totals,
  check_findings,  // check's findings of the module's life (check_findings.h)
  // supervisor -> worker
  start,    // what the worker is to do (worker_start.h)
  play,     // a script for a worker that plays one after another
  request,  // a request of the view's
};

struct Report {
  static constexpr Message type = Message::report;
  std::string text;
  static constexpr auto fields = [](auto& self) { return std::tie(self.text); };
  bool operator==(const Report&) const = default;
};

struct Note {
  static constexpr Message type = Message::note;
  std::string line;
  static constexpr auto fields = [](auto& self) { return std::tie(self.line); };
  bool operator==(const Note&) const = default;
};

// How far a long play has come: the refreshes run of those its script
// asks for. Shown as the play's own line, not as one of the panel's
// problems.
struct Progress {
  static constexpr Message type = Message::progress;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  static constexpr auto fields = [](auto& self) { return std::tie(self.done, self.total); };
  bool operator==(const Progress&) const = default;
};

struct OutputOpen {
  static constexpr Message type = Message::output_open;
  std::uint32_t id = 0;
  std::string path;
  static constexpr auto fields = [](auto& self) { return std::tie(self.id, self.path); };
  bool operator==(const OutputOpen&) const = default;
};

struct OutputData {
  static constexpr Message type = Message::output_data;
  std::uint32_t id = 0;
  std::vector<unsigned char> bytes;
  static constexpr auto fields = [](auto& self) { return std::tie(self.id, self.bytes); };
  bool operator==(const OutputData&) const = default;
};

struct OutputClose {
  static constexpr Message type = Message::output_close;
  std::uint32_t id = 0;
  static constexpr auto fields = [](auto& self) { return std::tie(self.id); };
  bool operator==(const OutputClose&) const = default;
};

struct OutputFolder {
  static constexpr Message type = Message::output_folder;
  std::string path;
  static constexpr auto fields = [](auto& self) { return std::tie(self.path); };
  bool operator==(const OutputFolder&) const = default;
};

// Files in `folder` matching `pattern` (Windows wildcards) that the run's
// outputs replace: removed only when the run is kept.
struct OutputClear {
  static constexpr Message type = Message::output_clear;
  std::string folder;
  std::string pattern;
  static constexpr auto fields = [](auto& self) { return std::tie(self.folder, self.pattern); };
  bool operator==(const OutputClear&) const = default;
};

// The worker's answer: status 0, 1 or 2 and the last line for standard
// error; `stays` when the worker takes another script (a suite's).
struct Finished {
  static constexpr Message type = Message::finished;
  std::uint32_t status = 2;
  std::string last_line;
  bool stays = false;
  static constexpr auto fields = [](auto& self) {
    return std::tie(self.status, self.last_line, self.stays);
  };
  bool operator==(const Finished&) const = default;
};

// A message as it arrives: its type and its bytes, not yet decoded.
struct Packet {
  Message type{};
  std::vector<unsigned char> bytes;
};

// A record framed, ready to go: its type, its length, its bytes.
template <typename R>
void frame_into(std::vector<unsigned char>& out, const R& record) {
  const std::size_t head = out.size();
  Writer writer;
  writer.bytes.swap(out);
  writer.put(static_cast<std::uint32_t>(R::type));
  writer.put(std::uint32_t{0});
  writer.put(record);
  out.swap(writer.bytes);
  const auto length = static_cast<std::uint32_t>(out.size() - head - 8);
  std::memcpy(out.data() + head + 4, &length, 4);
}

template <typename R>
std::vector<unsigned char> framed(const R& record) {
  std::vector<unsigned char> out;
  frame_into(out, record);
  return out;
}

// Framed messages one after another in `bytes` (the call monitor's tail),
// taken apart: each that starts within the first `used` bytes and ends
// within `bytes`, in order; a last one cut short is left out.
std::vector<Packet> unframe(std::span<const unsigned char> bytes, std::size_t used);

}  // namespace protocol
