/*
 * Checks the SHA-256 code in three ways: known messages against their published digests, lengths
 * on either side of a block's end, and one message fed in pieces. The first two hash a whole
 * buffer through sha256_hex; the last drives a Sha256 object with add() and then finish(), and
 * takes the one-call digest as its answer.
 */
#include "panel/files/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex_of(const std::string& text) { return sha256_hex(text.data(), text.size()); }

// FIPS 180-4's examples and the one-million-a message.
TEST(Sha256, KnownVectors) {
  EXPECT_EQ(hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex_of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(hex_of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// Lengths around the padding's edges (55 bytes fit one block with the
// length, 56 do not), against Python's hashlib.
TEST(Sha256, LengthsAtTheBlockEdges) {
  // 119 and 120 are the same edge one block on, 64 + 55 and 64 + 56. At 55 the 0x80 byte and the
  // 8-byte length just fill the block: 55 + 1 + 8 = 64.
  const std::vector<std::pair<std::size_t, std::string>> cases = {
      {55, "e7313d333c272e639f790978283f9eb392e843d0f29b7016828bb1daa4aac70b"},
      {56, "4324d65f3c103567f5589c710bc08f8523f929a9272e3af36fc968e52abc6c27"},
      {63, "81c80242132f230c3bd41b3e63bbcff16107339549214a99614ff26664625055"},
      {64, "39e3d7b6b5d075d37d053ad89b24b41bef4f3c29760c84447cab3f3be1882241"},
      {65, "aacca6ff74fdbb296d165a45cecfa04e5127bc008770fbbdd48006f2d2fae95e"},
      {119, "9ce7368e4daf32341631b492e80359dc9f594b48453cd0dd5bf0b19279cc177e"},
      {120, "7836b787757e95e58b3ca5aec90b1b004e8deba1e50e9675af9cabf1a13a04b5"},
  };
  for (const auto& [length, digest] : cases) {
    std::string bytes;
    // 7 is odd, so the bytes (3, 10, 17, ...) do not repeat within 256, and a misplaced byte
    // changes the digest.
    for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 7 + 3) % 256);
    EXPECT_EQ(hex_of(bytes), digest) << length << " bytes";
  }
}

// Added in pieces of any size, the digest is the whole's.
TEST(Sha256, PiecesGiveTheWholesDigest) {
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes += static_cast<char>(i * 31 + 5);
  const std::string whole = hex_of(bytes);
  for (const std::size_t piece : {1u, 3u, 63u, 64u, 65u, 999u}) {
    Sha256 hash;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
      // The last piece is cut to what is left: in pieces of 999 it is 1 byte.
      hash.add(bytes.data() + at, std::min(piece, bytes.size() - at));
    }
    std::string got;
    for (const std::uint8_t byte : hash.finish()) {
      static constexpr char DIGITS[] = "0123456789abcdef";
      got += DIGITS[byte >> 4];
      got += DIGITS[byte & 15];
    }
    EXPECT_EQ(got, whole) << "in pieces of " << piece;
  }
}

}  // namespace
