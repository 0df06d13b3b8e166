// SHA-256 (FIPS 180-4) of a stream of bytes, small and self-contained, so that the run
// report's file digests need no cryptography library loaded at every start of the program.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace tuflash {

class Sha256Digest {
 public:
  Sha256Digest();
  // Adds `n` bytes to the message.
  void update(const void* data, std::size_t n);
  // The digest of everything added, in 64 lower-case hex digits. Call once; the object is
  // spent afterwards.
  std::string hex_digest();

 private:
  void compress(const std::uint8_t* block);

  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> block_{};
  std::size_t used_ = 0;      // bytes waiting in block_
  std::uint64_t length_ = 0;  // message bytes so far
};

}  // namespace tuflash
