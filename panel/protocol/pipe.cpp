#include "panel/protocol/pipe.h"

#include <algorithm>
#include <cstring>
#include <exception>

#include "panel/simulator/limits.h"

namespace protocol {

namespace {

// `size` bytes moved through `move` (a ReadFile or a WriteFile), at most a
// MiB a call; false once a call fails or moves nothing.
template <typename Byte, typename Move>
bool move_all(Byte* at, std::size_t size, Move move) {
  while (size > 0) {
    DWORD moved = 0;
    const DWORD piece = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (!move(at, piece, &moved) || moved == 0) {
      return false;
    }
    at += moved;
    size -= moved;
  }
  return true;
}

bool read_all(HANDLE pipe, void* bytes, std::size_t size) {
  return move_all(static_cast<unsigned char*>(bytes), size,
                  [pipe](unsigned char* at, DWORD piece, DWORD* moved) {
                    return ReadFile(pipe, at, piece, moved, nullptr) != 0;
                  });
}

// A message's head, then its body, each taken whole by `take`.
template <typename Take>
bool receive_by(Take take, Packet& packet, std::uint32_t& refused_length) {
  unsigned char head[8];
  if (!take(head, sizeof head)) {
    return false;
  }
  std::uint32_t kind = 0, length = 0;
  std::memcpy(&kind, head, 4);
  std::memcpy(&length, head + 4, 4);
  packet.type = static_cast<Message>(kind);
  if (length > limits::CHANNEL_MESSAGE_MAX) {
    packet.bytes.clear();
    refused_length = length;
    return false;
  }
  // Thrown out of a reader thread, a failed allocation would end the panel
  // with no line of its own.
  try {
    packet.bytes.resize(length);
  } catch (const std::exception&) {
    packet.bytes.clear();
    return false;
  }
  return take(packet.bytes.data(), length);
}

}  // namespace

bool send_frames(HANDLE pipe, const void* bytes, std::size_t size) {
  return move_all(static_cast<const unsigned char*>(bytes), size,
                  [pipe](const unsigned char* at, DWORD piece, DWORD* moved) {
                    return WriteFile(pipe, at, piece, moved, nullptr) != 0;
                  });
}

bool receive(HANDLE pipe, Packet& packet) {
  std::uint32_t refused = 0;
  return receive_by([pipe](void* bytes, std::size_t size) { return read_all(pipe, bytes, size); },
                    packet, refused);
}

bool Receiver::receive(Packet& packet) {
  return receive_by([this](void* bytes, std::size_t size) { return take(bytes, size); }, packet,
                    refused_length_);
}

bool Receiver::take(void* bytes, std::size_t size) {
  auto* at = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    if (start_ == end_) {
      // What the buffer would not hold is read straight into its place.
      if (size >= buffer_.size()) {
        return read_all(pipe_, at, size);
      }
      DWORD read = 0;
      if (!ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), &read, nullptr) ||
          read == 0) {
        return false;
      }
      start_ = 0;
      end_ = read;
    }
    const std::size_t piece = std::min(size, end_ - start_);
    std::memcpy(at, buffer_.data() + start_, piece);
    at += piece;
    size -= piece;
    start_ += piece;
  }
  return true;
}

}  // namespace protocol
