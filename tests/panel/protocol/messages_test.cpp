// The channel's framing as the supervisor reads it, by each message's own
// reads and by the buffered Receiver: whole messages in order however the
// bytes were split into writes, and whatever length a worker's bytes claim,
// false rather than a throw out of the reader thread (which would end the
// panel with no line and status 3).
#include "panel/protocol/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

using Reader = std::function<bool(protocol::Packet&)>;
using ReaderOf = std::function<Reader(HANDLE)>;

const std::vector<std::pair<const char*, ReaderOf>> readers{
    {"receive",
     [](HANDLE pipe) {
       return [pipe](protocol::Packet& packet) { return protocol::receive(pipe, packet); };
     }},
    {"Receiver",
     [](HANDLE pipe) {
       auto receiver = std::make_shared<protocol::Receiver>(pipe);
       return [receiver](protocol::Packet& packet) { return receiver->receive(packet); };
     }},
};

std::string text_of(const protocol::Packet& packet) {
  return {packet.bytes.begin(), packet.bytes.end()};
}

TEST(Messages, SentPacketsArriveWholeAndInOrder) {
  for (const auto& [name, reader_of] : readers) {
    Pipe pipe;
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Message::report, std::string("first\n")));
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Message::finished, nullptr, 0));
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Message::note, std::string("last")));
    pipe.close_write();
    const Reader receive = reader_of(pipe.read);
    protocol::Packet packet;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(packet.type, protocol::Message::report) << name;
    EXPECT_EQ(text_of(packet), "first\n") << name;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(packet.type, protocol::Message::finished) << name;
    EXPECT_TRUE(packet.bytes.empty()) << name;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(packet.type, protocol::Message::note) << name;
    EXPECT_EQ(text_of(packet), "last") << name;
    EXPECT_FALSE(receive(packet)) << name;
  }
}

// The bytes of a long message and a short one, written by a thread of their
// own in pieces that cut the heads and bodies anywhere: the long one
// outgrows both the pipe and the Receiver's buffer.
struct SplitWriter {
  HANDLE pipe;
  std::vector<unsigned char> bytes;
  std::size_t piece;
  static DWORD WINAPI write(void* self) {
    auto& writer = *static_cast<SplitWriter*>(self);
    for (std::size_t at = 0; at < writer.bytes.size(); at += writer.piece) {
      const std::size_t size = std::min(writer.piece, writer.bytes.size() - at);
      DWORD written = 0;
      if (!WriteFile(writer.pipe, writer.bytes.data() + at, static_cast<DWORD>(size), &written,
                     nullptr)) {
        return 1;
      }
    }
    return 0;
  }
};

std::vector<unsigned char> framed(protocol::Message type, const std::string& body) {
  std::vector<unsigned char> bytes;
  protocol::put_u32(bytes, static_cast<std::uint32_t>(type));
  protocol::put_u32(bytes, static_cast<std::uint32_t>(body.size()));
  bytes.insert(bytes.end(), body.begin(), body.end());
  return bytes;
}

TEST(Messages, MessagesCutAnywhereInWritesArriveWhole) {
  std::string long_body(66000, '\0');
  for (std::size_t i = 0; i < long_body.size(); ++i) {
    long_body[i] = static_cast<char>('a' + i % 23);
  }
  for (const auto& [name, reader_of] : readers) {
    for (const std::size_t piece : {std::size_t{13}, std::size_t{4099}, std::size_t{70000}}) {
      Pipe pipe;
      SplitWriter writer{pipe.write, framed(protocol::Message::output_data, long_body), piece};
      const auto tail = framed(protocol::Message::report, "after");
      writer.bytes.insert(writer.bytes.end(), tail.begin(), tail.end());
      const HANDLE thread = CreateThread(nullptr, 0, SplitWriter::write, &writer, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      const Reader receive = reader_of(pipe.read);
      protocol::Packet packet;
      ASSERT_TRUE(receive(packet)) << name << " in pieces of " << piece;
      EXPECT_EQ(packet.type, protocol::Message::output_data) << name << " " << piece;
      EXPECT_TRUE(text_of(packet) == long_body) << name << " " << piece;
      ASSERT_TRUE(receive(packet)) << name << " " << piece;
      EXPECT_EQ(text_of(packet), "after") << name << " " << piece;
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      pipe.close_write();
      EXPECT_FALSE(receive(packet)) << name << " " << piece;
    }
  }
}

TEST(Messages, AMessageCutShortByTheEndIsABrokenChannel) {
  for (const auto& [name, reader_of] : readers) {
    Pipe pipe;
    auto bytes = framed(protocol::Message::report, "whole");
    const auto cut = framed(protocol::Message::report, "never all of it");
    bytes.insert(bytes.end(), cut.begin(), cut.end() - 4);
    DWORD written = 0;
    ASSERT_TRUE(
        WriteFile(pipe.write, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    pipe.close_write();
    const Reader receive = reader_of(pipe.read);
    protocol::Packet packet;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(text_of(packet), "whole") << name;
    EXPECT_FALSE(receive(packet)) << name;
  }
}

TEST(Messages, AClaimedLengthNoMemoryHoldsIsABrokenChannel) {
  for (const auto& [name, reader_of] : readers) {
    for (const std::uint32_t length : {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u}) {
      Pipe pipe;
      unsigned char head[8];
      const auto kind = static_cast<std::uint32_t>(protocol::Message::report);
      std::memcpy(head, &kind, 4);
      std::memcpy(head + 4, &length, 4);
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(pipe.write, head, sizeof head, &written, nullptr));
      pipe.close_write();
      const Reader receive = reader_of(pipe.read);
      protocol::Packet packet;
      bool received = true;
      EXPECT_NO_THROW(received = receive(packet)) << name << " " << std::hex << length;
      EXPECT_FALSE(received) << name << " " << std::hex << length;
    }
  }
}

}  // namespace
