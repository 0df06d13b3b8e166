// The simulated T/U's flash memory: 2 Mbyte, erased to 0xFF. A program operation stores the
// received bytes as they are (a plain store, not the AND of a real flash cell), so a test
// can write an area twice and compare the flash with the last image it sent. An erase
// clears whole 4096-byte units counted by the erase operand; what a real T/U does with the
// operand is its own business, this one takes it as a count of 4 Kbyte units from the
// address on, clipped at the end of the 2 Mbyte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tuflash::sim {

class Flash {
 public:
  static constexpr std::uint32_t kSize = 0x200000;
  static constexpr std::uint32_t kEraseUnit = 4096;
  static constexpr std::uint8_t kErased = 0xFF;

  Flash() : bytes_(kSize, kErased) {}

  // Stores `n` bytes from `address` on; bytes that would land past the end are dropped.
  void program(std::uint32_t address, const std::uint8_t* data, std::size_t n);
  // Erases `operand` x 4096 bytes from `address` on, clipped at the end of the flash.
  // 0x1F0000 with 0x0010 erases to the end; an operand of 0 erases nothing.
  void erase(std::uint32_t address, std::uint16_t operand);
  void erase_all();

  // The Full Check-Sum: the sum of all 2 Mbyte of flash bytes, modulo 2^32. An erased
  // flash gives 0x200000 x 0xFF = 0x1FE00000.
  std::uint32_t full_sum() const;

  std::uint8_t at(std::uint32_t address) const { return bytes_.at(address); }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // Reads up to 2 Mbyte from the start of `path` into the flash; what a shorter file does
  // not cover stays as it was (a 1-Mbyte Write-Data image fills the low half).
  bool load(const std::string& path, std::string* error);
  // Writes the whole 2-Mbyte image to `path`, through a temporary file renamed into place,
  // so a reader never sees half an image.
  bool save(const std::string& path, std::string* error) const;

 private:
  std::vector<std::uint8_t> bytes_;
};

}  // namespace tuflash::sim
