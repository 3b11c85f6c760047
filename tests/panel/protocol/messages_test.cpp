// The channel's framing as the supervisor reads it: whatever length a
// worker's bytes claim, receive answers false rather than throwing out of
// the reader thread (which would end the panel with no line and status 3).
#include "panel/protocol/messages.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  Pipe() { CreatePipe(&read, &write, nullptr, 1 << 16); }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  void close_write() {
    CloseHandle(write);
    write = nullptr;
  }
};

TEST(Messages, SentPacketsArriveWholeAndInOrder) {
  Pipe pipe;
  ASSERT_TRUE(protocol::send(pipe.write, protocol::Message::report, std::string("first\n")));
  ASSERT_TRUE(protocol::send(pipe.write, protocol::Message::finished, nullptr, 0));
  pipe.close_write();
  protocol::Packet packet;
  ASSERT_TRUE(protocol::receive(pipe.read, packet));
  EXPECT_EQ(packet.type, protocol::Message::report);
  EXPECT_EQ(std::string(packet.bytes.begin(), packet.bytes.end()), "first\n");
  ASSERT_TRUE(protocol::receive(pipe.read, packet));
  EXPECT_EQ(packet.type, protocol::Message::finished);
  EXPECT_TRUE(packet.bytes.empty());
  EXPECT_FALSE(protocol::receive(pipe.read, packet));
}

TEST(Messages, AClaimedLengthNoMemoryHoldsIsABrokenChannel) {
  for (const std::uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u}) {
    Pipe pipe;
    unsigned char head[8];
    const auto kind = static_cast<std::uint32_t>(protocol::Message::report);
    std::memcpy(head, &kind, 4);
    std::memcpy(head + 4, &length, 4);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(pipe.write, head, sizeof head, &written, nullptr));
    pipe.close_write();
    protocol::Packet packet;
    bool received = true;
    EXPECT_NO_THROW(received = protocol::receive(pipe.read, packet)) << std::hex << length;
    EXPECT_FALSE(received) << std::hex << length;
  }
}

}  // namespace
