// SHA-256 (FIPS 180-4), for the digests the panel shows of the files it
// runs: the module a suite's report page names, as `sha256sum` prints it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
 public:
  Sha256();
  void add(const void* bytes, std::size_t size);
  // The digest of everything added; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void compress(const std::uint8_t* block);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t filled_ = 0;
  std::uint64_t length_ = 0;  // bytes added
};

// The digest of `size` bytes as 64 lowercase hex digits.
std::string sha256_hex(const void* bytes, std::size_t size);
