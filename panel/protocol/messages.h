// The messages the worker and the supervisor exchange over the worker's
// channel, a pipe of its own (the worker's standard streams belong to the
// module): a type, a length and that many bytes.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace protocol {

enum class Message : std::uint32_t {
  // worker -> supervisor
  report = 1,     // text for standard output
  note,           // a line for standard error (progress)
  output_open,    // u32 id, then the output's path
  output_data,    // u32 id, then bytes
  output_close,   // u32 id
  output_folder,  // a folder the outputs go into, made if missing
  output_clear,   // u32 length, folder, then a file pattern: old outputs to go on success
  finished,       // u32 status, then the last line for standard error (may be empty)
  loaded,         // a served gauge's module is loaded (the view's)
  reply,          // the state after a request (the view's)
  next,           // sent before `finished`: this worker takes another script (a suite's)
  // supervisor -> worker
  request,
};

struct Packet {
  Message type{};
  std::vector<unsigned char> bytes;
};

// Whole messages only; false once the pipe is broken.
bool send(HANDLE pipe, Message type, const void* bytes, std::size_t size);
bool send(HANDLE pipe, Message type, const std::string& text);
// Messages framed into `out` one after another, to be sent in one go.
void frame(std::vector<unsigned char>& out, Message type, const void* bytes, std::size_t size);
bool send_frames(HANDLE pipe, const void* bytes, std::size_t size);
bool receive(HANDLE pipe, Packet& packet);

// The same, for the one thread that reads a pipe to its end: the pipe is
// read in large pieces, several messages at a time, where `receive` takes
// each head and body in reads of their own (under Wine each read is a round
// trip to the server every process shares).
class Receiver {
 public:
  explicit Receiver(HANDLE pipe) : pipe_(pipe), buffer_(1u << 16) {}
  bool receive(Packet& packet);

 private:
  bool take(void* bytes, std::size_t size);
  HANDLE pipe_;
  std::vector<unsigned char> buffer_;
  std::size_t start_ = 0;  // what is buffered and not yet taken: [start_, end_)
  std::size_t end_ = 0;
};

// Little helpers for the payloads.
void put_u32(std::vector<unsigned char>& out, std::uint32_t value);
std::uint32_t get_u32(const unsigned char* bytes);

}  // namespace protocol
