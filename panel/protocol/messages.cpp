#include "panel/protocol/messages.h"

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

bool send(HANDLE pipe, Message type, const void* bytes, std::size_t size) {
  unsigned char head[8];
  const auto kind = static_cast<std::uint32_t>(type);
  const auto length = static_cast<std::uint32_t>(size);
  std::memcpy(head, &kind, 4);
  std::memcpy(head + 4, &length, 4);
  if (size <= (1u << 16)) {
    // A short message in one write: under Wine each is a round trip to the
    // server every process shares.
    std::vector<unsigned char> whole(head, head + sizeof head);
    whole.insert(whole.end(), static_cast<const unsigned char*>(bytes),
                 static_cast<const unsigned char*>(bytes) + size);
    return write_all(pipe, whole.data(), whole.size());
  }
  return write_all(pipe, head, sizeof head) && write_all(pipe, bytes, size);
}

bool send(HANDLE pipe, Message type, const std::string& text) {
  return send(pipe, type, text.data(), text.size());
}

bool receive(HANDLE pipe, Packet& packet) {
  unsigned char head[8];
  if (!read_all(pipe, head, sizeof head)) {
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
  return read_all(pipe, packet.bytes.data(), length);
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
