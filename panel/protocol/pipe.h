// The worker's channel as pipes carry it: whole framed messages written,
// and read one at a time or, by the one thread that reads a pipe to its
// end, in large pieces.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "panel/protocol/messages.h"

namespace protocol {

// Whole messages only; false once the pipe is broken.
bool send_frames(HANDLE pipe, const void* bytes, std::size_t size);
template <typename R>
bool send(HANDLE pipe, const R& record) {
  const std::vector<unsigned char> bytes = framed(record);
  return send_frames(pipe, bytes.data(), bytes.size());
}

// Takes one message; false once the pipe is broken or a message's length
// is past the limit a message may have.
bool receive(HANDLE pipe, Packet& packet);

// The same, for the one thread that reads a pipe to its end: the pipe is
// read in large pieces, several messages at a time, where `receive` takes
// each head and body in reads of their own (under Wine each read is a round
// trip to the server every process shares).
class Receiver {
 public:
  explicit Receiver(HANDLE pipe) : pipe_(pipe), buffer_(1u << 16) {}
  bool receive(Packet& packet);
  // The length of a message refused as past the limit, once `receive` has
  // been false for one; 0 otherwise.
  std::uint32_t refused_length() const { return refused_length_; }

 private:
  bool take(void* bytes, std::size_t size);
  HANDLE pipe_;
  std::vector<unsigned char> buffer_;
  std::size_t start_ = 0;  // what is buffered and not yet taken: [start_, end_)
  std::size_t end_ = 0;
  std::uint32_t refused_length_ = 0;
};

}  // namespace protocol
