// The channel's framing as the supervisor reads it, by each message's own
// reads and by the buffered Receiver: whole messages in order however the
// bytes were split into writes, and whatever length a worker's bytes claim,
// false rather than a throw out of the reader thread (which would end the
// panel with no line and status 3). Then every message's record through the
// codec and back, and what a reader makes of a message it cannot read.
#include "panel/protocol/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "panel/protocol/message_sets.h"
#include "panel/protocol/pipe.h"
#include "panel/simulator/limits.h"

namespace {

// Writes messages into pipes and byte vectors and reads them back as packets and records. Pipe
// owns both ends of an anonymous pipe; a test closes the write end before it expects false, since
// a read on an open, empty pipe waits. The readers table runs the channel tests twice, once
// through protocol::receive and once through a Receiver that lives as long as its reader.
// SplitWriter feeds a pipe from a thread when the bytes outgrow it. The codec tests need no pipe:
// they go through encode and decode, or frame_into and unframe, in memory.
struct Pipe {
  HANDLE read = nullptr;
  HANDLE write = nullptr;
  // The 65536 bytes asked for let a test write its small messages before it reads, on one thread;
  // a write that did not fit would wait for a read that comes after it.
  Pipe() { CreatePipe(&read, &write, nullptr, 1 << 16); }
  ~Pipe() {
    if (read != nullptr) CloseHandle(read);
    if (write != nullptr) CloseHandle(write);
  }
  void close_write() {
    CloseHandle(write);
    // Cleared so that the destructor does not close the handle a second time.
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
       // Held by a shared_ptr because std::function copies what it holds: the copies then share
       // one Receiver, and bytes it has buffered past one message are there for the next call.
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
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Report{"first\n"}));
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Finished{1, "", false}));
    ASSERT_TRUE(protocol::send(pipe.write, protocol::Report{"last"}));
    pipe.close_write();
    const Reader receive = reader_of(pipe.read);
    protocol::Packet packet;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(protocol::decode<protocol::Report>(packet.bytes), protocol::Report{"first\n"})
        << name;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(packet.type, protocol::Message::finished) << name;
    EXPECT_EQ(protocol::decode<protocol::Finished>(packet.bytes),
              (protocol::Finished{1, "", false}))
        << name;
    ASSERT_TRUE(receive(packet)) << name;
    EXPECT_EQ(protocol::decode<protocol::Report>(packet.bytes), protocol::Report{"last"}) << name;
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
  // Static, as CreateThread takes a plain function and one pointer; the pointer is the
  // SplitWriter.
  static DWORD WINAPI write(void* self) {
    auto& writer = *static_cast<SplitWriter*>(self);
    for (std::size_t at = 0; at < writer.bytes.size(); at += writer.piece) {
      // The two messages are 66008 and 13 bytes, 66021 together. Pieces of 13 leave a last one of
      // 7 and cut the second head after 6 of its 8 bytes; pieces of 4099 put the long one's last
      // 424 bytes and the short message in one write; 70000 sends everything at once.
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

// A message of `type` with `body` as its bytes, whatever they encode.
std::vector<unsigned char> framed(protocol::Message type, const std::string& body) {
  protocol::Writer writer;
  // The head is the type and then the length, 4 bytes each, so a body of "after" makes 4 + 4 + 5 =
  // 13 bytes.
  writer.put(static_cast<std::uint32_t>(type));
  writer.put(body);  // its count is the message's length
  return writer.bytes;
}

TEST(Messages, MessagesCutAnywhereInWritesArriveWhole) {
  std::string long_body(66000, '\0');
  for (std::size_t i = 0; i < long_body.size(); ++i) {
    // The letters repeat every 23, which divides none of the piece sizes, so a piece out of place
    // shows as wrong letters and not just as a wrong length.
    long_body[i] = static_cast<char>('a' + i % 23);
  }
  for (const auto& [name, reader_of] : readers) {
    for (const std::size_t piece : {std::size_t{13}, std::size_t{4099}, std::size_t{70000}}) {
      Pipe pipe;
      SplitWriter writer{pipe.write, framed(protocol::Message::output_data, long_body), piece};
      const auto tail = framed(protocol::Message::report, "after");
      writer.bytes.insert(writer.bytes.end(), tail.begin(), tail.end());
      // The bytes are more than the pipe is asked to hold, so one thread could not write them all
      // and then read.
      const HANDLE thread = CreateThread(nullptr, 0, SplitWriter::write, &writer, 0, nullptr);
      ASSERT_NE(thread, nullptr);
      const Reader receive = reader_of(pipe.read);
      protocol::Packet packet;
      ASSERT_TRUE(receive(packet)) << name << " in pieces of " << piece;
      EXPECT_EQ(packet.type, protocol::Message::output_data) << name << " " << piece;
      // Compared inside EXPECT_TRUE, so that a failure does not print 66000 characters twice.
      EXPECT_TRUE(text_of(packet) == long_body) << name << " " << piece;
      ASSERT_TRUE(receive(packet)) << name << " " << piece;
      EXPECT_EQ(text_of(packet), "after") << name << " " << piece;
      // The thread uses the writer and the pipe's write handle, both local to this loop, so it has
      // to end before the handle is closed and they go out of scope.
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
    // The second message's head arrives whole and claims 15 bytes, but 11 of them follow. The
    // reader thus meets the end inside a body, not between messages, and must still hand out the
    // first message.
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
    // A head with no body. Adding the 8 bytes of the head to 0xFFFFFFFF wraps to 7 in 32 bits, and
    // 0x80000000 is negative as a signed number, so either could pass a careless size check; the
    // last length is one past the channel's own limit.
    for (const std::uint32_t length :
         {0xFFFFFFFFu, 0xFFFFFFF0u, 0x80000000u, 0x7FFFFFF0u, limits::CHANNEL_MESSAGE_MAX + 1}) {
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
      // Starts as true, so that a throw, which leaves it unset, fails the check after it too.
      bool received = true;
      EXPECT_NO_THROW(received = receive(packet)) << name << " " << std::hex << length;
      EXPECT_FALSE(received) << name << " " << std::hex << length;
    }
  }
}

// Every message type with values at its fields' edges: through the codec
// and back whole, through the channel's decoding as the record of its
// type; and the same bytes one short, or one too many, read as nothing.
template <typename Record>
void round_trips(const Record& record) {
  SCOPED_TRACE(static_cast<int>(Record::type));
  const std::vector<unsigned char> bytes = protocol::encode(record);
  // decode answers with an optional; an empty one equals no record, so a refusal fails here as
  // well.
  EXPECT_EQ(protocol::decode<Record>(bytes), record);
  const protocol::Packet packet{Record::type, bytes};
  bool decoded = false;
  // The null pointer carries the set's type and is not followed; it lets one lambda run for both
  // sides of the channel.
  const auto through = [&]<typename Set>(Set*) {
    auto any = Set::decode(packet);
    if constexpr (Set::template holds<Record>) {
      auto* message = std::get_if<typename Set::Any>(&any);
      // A failed ASSERT leaves this lambda, not the test. decoded then stays false and the check
      // after both calls fails too.
      ASSERT_NE(message, nullptr);
      ASSERT_TRUE(std::holds_alternative<Record>(*message));
      EXPECT_EQ(std::get<Record>(*message), record);
      decoded = true;
    } else {
      EXPECT_TRUE(std::holds_alternative<std::string>(any));
    }
  };
  through(static_cast<protocol::FromWorker*>(nullptr));
  through(static_cast<protocol::FromSupervisor*>(nullptr));
  EXPECT_TRUE(decoded) << "no side reads this message";
  if (!bytes.empty()) {
    const std::vector<unsigned char> short_by_one(bytes.begin(), bytes.end() - 1);
    EXPECT_FALSE(protocol::decode<Record>(short_by_one).has_value());
  }
  std::vector<unsigned char> one_too_many = bytes;
  one_too_many.push_back(0);
  // A decoder has to use up the bytes it is given: a zero left over at the end is refused, not
  // ignored.
  EXPECT_FALSE(protocol::decode<Record>(one_too_many).has_value());
}

TEST(Codec, EveryMessageRoundTripsAtItsEdges) {
  const std::string odd_text("\0line\r\n\xff\xfe end", 15);
  const std::uint32_t most = std::numeric_limits<std::uint32_t>::max();
  const std::int32_t least = std::numeric_limits<std::int32_t>::min();
  const std::uint64_t most64 = std::numeric_limits<std::uint64_t>::max();
  round_trips(protocol::Report{odd_text});
  round_trips(protocol::Report{""});
  round_trips(protocol::Note{odd_text});
  // The extreme value sits in the second field here and in the first below, so a decoder that took
  // them in the other order would be seen.
  round_trips(protocol::Progress{0, std::numeric_limits<std::uint64_t>::max()});
  round_trips(protocol::Progress{most64, 0});
  round_trips(protocol::OutputOpen{most, "C:/out/a b.png"});
  round_trips(protocol::OutputData{1, {0, 255, 10, 13, 0}});
  round_trips(protocol::OutputData{2, {}});
  round_trips(protocol::OutputClose{most});
  round_trips(protocol::OutputFolder{"out/x"});
  round_trips(protocol::OutputClear{"out/x/frames", "frame-*.png"});
  round_trips(protocol::Finished{2, odd_text, true});
  round_trips(protocol::GaugeLoaded{odd_text, -1, {"one", "", odd_text}});
  protocol::GaugeState state;
  state.answered = protocol::Request::resize;
  state.installed = true;
  state.registered = true;
  state.size = DisplaySize{limits::DISPLAY_SIZE_MAX, 1};
  state.design = PIXPOINT{170, -286};
  state.has_frame = true;
  state.frame_mapping = "Local\\panel-frame-1-2";
  state.frame_slot = 1;
  state.throttles[0] = limits::THROTTLE_MIN;
  state.throttles[3] = limits::THROTTLE_MAX;
  state.icon_state = -2147483648.0;
  state.lever_travel[0] = 0;  // NaN, "no such lever", is no value to compare
  state.lever_travel[1] = -99.9375;
  // Too small for a float: a value narrowed to one on the way would come back as 0.
  state.lever_travel[2] = 1e-300;
  state.lever_travel[3] = -0.0;
  state.events = {{0x1011E, least}, {0, 8076}};
  state.areas = {protocol::MouseArea{{-1, 2, 170, 275}, CURSOR_HAND, 0xA509, 0x3, 2, 7, true}};
  state.bound = {{198, 8076.5, most64}};
  round_trips(state);
  round_trips(protocol::StepResult{least, most64, "expect image", false, odd_text});
  round_trips(protocol::PictureWritten{7, 18, protocol::PictureKind::render, "", "o.png", 1, 2});
  round_trips(protocol::ImageCompared{3, 4, "n", "s.png", "r.png", "d.png", true, 170, 286, most64,
                                      0, 285, 5, protocol::ReferenceChange::replaced});
  round_trips(protocol::EventSent{1, 2, 0x1011F, least});
  protocol::TimelinePoint point;
  point.refresh = most64;
  point.throttles = {limits::THROTTLE_MIN, 0, 8076, limits::THROTTLE_MAX};
  point.levers = {-99.9375, 0, 24.9856, -0.0};
  round_trips(protocol::Timeline{most64, 2, {point, point}});
  round_trips(protocol::Timeline{});
  round_trips(protocol::PlayTotals{most64, most, 1.5e-9, 0});
  round_trips(protocol::WorkerStart{protocol::WorkerMode::serve,
                                    {"view", {"a.gau", odd_text}, {{"--size", "1x1"}, {"-o", ""}}},
                                    true});
  round_trips(protocol::PlayRequest{
      "\n[marker]\n", {"play", {"a.gau", "s.panel"}, {}}, "update 3\nexpect no-event\n"});
  round_trips(protocol::RequestRecord{protocol::Request::set, least, 0x7FFFFFFF, most, -4096.5});
}

TEST(Codec, AMessageNoSideKnowsOrCannotReadIsSaidSo) {
  // A set's decode answers with a string when it has no message to give, and that string is the
  // reason; "(read)" marks a packet that did decode.
  const auto problem_of = [](const protocol::Packet& packet) {
    auto any = protocol::FromWorker::decode(packet);
    const auto* problem = std::get_if<std::string>(&any);
    return problem == nullptr ? std::string("(read)") : *problem;
  };
  EXPECT_EQ(problem_of({static_cast<protocol::Message>(77), {}}),
            "a message of a type it has no use for (77)");
  // The bytes are a valid RequestRecord, so what is refused is the direction: requests are not
  // among the messages FromWorker holds, and the answer is the same as for an unknown number.
  EXPECT_EQ(problem_of({protocol::Message::request, protocol::encode(protocol::RequestRecord{})}),
            "a message of a type it has no use for (" +
                std::to_string(static_cast<int>(protocol::Message::request)) + ")");
  EXPECT_EQ(problem_of({protocol::Message::output_open, {1, 0, 0}}),
            "a message it cannot read (type " +
                std::to_string(static_cast<int>(protocol::Message::output_open)) + ", 3 bytes)");
  // A count its bytes cannot hold is refused before anything is made of it.
  std::vector<unsigned char> huge_count = protocol::encode(protocol::Timeline{});
  // Bytes 12 to 15 hold the count of points, lowest byte first, after the 12 bytes of the two
  // numbers before it. FF FF FF 0F claims 268435455 points with no byte following.
  huge_count[12] = 0xFF;
  huge_count[13] = 0xFF;
  huge_count[14] = 0xFF;
  huge_count[15] = 0x0F;
  EXPECT_FALSE(protocol::decode<protocol::Timeline>(huge_count).has_value());
  // A truth is a 0 or a 1.
  std::vector<unsigned char> finished = protocol::encode(protocol::Finished{0, "", true});
  // The truth is the last field, so its byte is the last one.
  finished.back() = 2;
  EXPECT_FALSE(protocol::decode<protocol::Finished>(finished).has_value());
}

TEST(Codec, FramedMessagesAreTakenApartUpToTheLastWholeOne) {
  std::vector<unsigned char> tail;
  protocol::frame_into(tail, protocol::Report{"one\n"});
  protocol::frame_into(tail, protocol::EventSent{4, 5, 0x1011E, 8076});
  const std::size_t whole = tail.size();
  protocol::frame_into(tail, protocol::Report{"cut short"});
  tail.resize(tail.size() - 3);
  const std::vector<protocol::Packet> packets = protocol::unframe(tail, tail.size());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(protocol::decode<protocol::Report>(packets[0].bytes), protocol::Report{"one\n"});
  EXPECT_EQ(protocol::decode<protocol::EventSent>(packets[1].bytes),
            (protocol::EventSent{4, 5, 0x1011E, 8076}));
  // Those that start past the count used are not yet the worker's.
  EXPECT_EQ(protocol::unframe(tail, whole - 1).size(), 2u);
  // What counts is where a message starts: the first starts at 0, below 8, and is given whole
  // though it reaches further, while the second starts after the first one's 8-byte head and its
  // body. With 0 none starts early enough.
  EXPECT_EQ(protocol::unframe(tail, 8).size(), 1u);
  EXPECT_EQ(protocol::unframe(tail, 0).size(), 0u);
}

}  // namespace
