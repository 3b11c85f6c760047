/*
 * Splits a buffer of framed messages back into packets, copying each body out.
 */
#include "panel/protocol/messages.h"

#include <cstring>

namespace protocol {

std::vector<Packet> unframe(std::span<const unsigned char> bytes, std::size_t used) {
  std::vector<Packet> packets;
  std::size_t at = 0;
  while (at < used && bytes.size() - at >= 8) {
    std::uint32_t kind = 0, length = 0;
    std::memcpy(&kind, bytes.data() + at, 4);
    std::memcpy(&length, bytes.data() + at + 4, 4);
    // Subtracting keeps a huge length from wrapping a 32-bit sum; the loop's condition has already
    // ensured the 8 bytes of head.
    if (length > bytes.size() - at - 8) {
      break;
    }
    packets.push_back(Packet{static_cast<Message>(kind),
                             {bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                              bytes.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)}});
    at += 8 + length;
  }
  return packets;
}

}  // namespace protocol
