#include "panel/protocol/messages.h"

#include <algorithm>
#include <cstring>
#include <exception>

namespace protocol {

namespace {

bool write_all(HANDLE pipe, const void* bytes, std::size_t size) {
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (size > 0) {
    DWORD written = 0;
    const DWORD piece = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (!WriteFile(pipe, at, piece, &written, nullptr) || written == 0) {
      return false;
    }
    at += written;
    size -= written;
  }
  return true;
}

bool read_all(HANDLE pipe, void* bytes, std::size_t size) {
  auto* at = static_cast<unsigned char*>(bytes);
  while (size > 0) {
    DWORD read = 0;
    const DWORD piece = size > (1u << 20) ? (1u << 20) : static_cast<DWORD>(size);
    if (!ReadFile(pipe, at, piece, &read, nullptr) || read == 0) {
      return false;
    }
    at += read;
    size -= read;
  }
  return true;
}

}  // namespace

void frame(std::vector<unsigned char>& out, Message type, const void* bytes, std::size_t size) {
  put_u32(out, static_cast<std::uint32_t>(type));
  put_u32(out, static_cast<std::uint32_t>(size));
  const auto* at = static_cast<const unsigned char*>(bytes);
  out.insert(out.end(), at, at + size);
}

bool send_frames(HANDLE pipe, const void* bytes, std::size_t size) {
  return write_all(pipe, bytes, size);
}

bool send(HANDLE pipe, Message type, const void* bytes, std::size_t size) {
  if (size <= (1u << 16)) {
    // A short message in one write: under Wine each is a round trip to the
    // server every process shares.
    std::vector<unsigned char> whole;
    whole.reserve(size + 8);
    frame(whole, type, bytes, size);
    return write_all(pipe, whole.data(), whole.size());
  }
  unsigned char head[8];
  const auto kind = static_cast<std::uint32_t>(type);
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(head, &kind, 4);
  std::memcpy(head + 4, &length, 4);
  return write_all(pipe, head, sizeof head) && write_all(pipe, bytes, size);
}

bool send(HANDLE pipe, Message type, const std::string& text) {
  return send(pipe, type, text.data(), text.size());
}

namespace {

// A message's head, then its body, each taken whole by `take`.
template <typename Take>
bool receive_by(Take take, Packet& packet) {
  unsigned char head[8];
  if (!take(head, sizeof head)) {
    return false;
  }
  std::uint32_t kind = 0, length = 0;
  std::memcpy(&kind, head, 4);
  std::memcpy(&length, head + 4, 4);
  packet.type = static_cast<Message>(kind);
  // A length no memory holds comes only from a garbled channel; thrown out
  // of a reader thread it would end the panel with no line of its own.
  try {
    packet.bytes.resize(length);
  } catch (const std::exception&) {
    packet.bytes.clear();
    return false;
  }
  return take(packet.bytes.data(), length);
}

}  // namespace

bool receive(HANDLE pipe, Packet& packet) {
  return receive_by([pipe](void* bytes, std::size_t size) { return read_all(pipe, bytes, size); },
                    packet);
}

bool Receiver::receive(Packet& packet) {
  return receive_by([this](void* bytes, std::size_t size) { return take(bytes, size); }, packet);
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

void put_u32(std::vector<unsigned char>& out, std::uint32_t value) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
  out.insert(out.end(), bytes, bytes + 4);
}

std::uint32_t get_u32(const unsigned char* bytes) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes, 4);
  return value;
}

}  // namespace protocol
