// Decoding of one Intel HEX record: the byte count, load offset, type and data of the text
// that follows the ':' on a line. Types 00 (data), 01 (end of file) and 02 (extended segment
// address) are understood, every other type is passed over. The checksum is never read and
// the digits are not checked, as the T/U's tool chain always had it.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "settings/run_state.h"

namespace tuflash {

// The largest number of data bytes a record may carry.
inline constexpr int kMaxRecordBytes = 16;

// Two characters (the first in the high byte) read as two hexadecimal digits. Nothing is
// rejected: 'G', '0' gives 0x100, ' ', '0' gives 0xF00.
std::uint16_t cv_bin(std::uint16_t dt);

// Decodes the record text `buf` of `len` characters (without ':' and line end).
// -1: byte count above 16, or fewer characters than the record's fields need;
//  0: extended segment address (rs.pa set) or a type that is passed over;
//  1: data: the bytes stand at buf[0..*blen), *addr = rs.pa * 16 + rs.lad;
//  2: end of file.
// rs.lad is 0 after every result but 1. Never reads beyond buf[len - 1].
int get_rec(RunState& rs, char* buf, std::size_t len, std::int32_t* addr, int* blen);

// The same on a record text that stays as it is: the data bytes go to out[0..*blen) (room
// for 16), which may be `buf` itself. The builder decodes straight from its read buffer,
// once per record, so this one is inline (below).
inline int get_rec(RunState& rs, const char* buf, std::size_t len, char* out, std::int32_t* addr,
                   int* blen);

// The same on a zero-terminated record text.
int get_rec(RunState& rs, char* buf, std::int32_t* addr, int* blen);

namespace hex_detail {

// Every character's value as a digit: lower case folded to upper, then '0'-'9' and 'A'-'F'
// map to 0-15 and any other character by the same arithmetic, modulo 256. A table, so a
// record's digits decode in a plain loop over the line.
inline constexpr std::array<std::uint8_t, 256> kDigit = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int upper = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    table[c] = static_cast<std::uint8_t>(upper > 0x39 ? upper - 0x37 : upper - 0x30);
  }
  return table;
}();

inline std::uint16_t pair_of(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint16_t>(kDigit[first] << 4 | kDigit[second]);
}

inline std::uint16_t pair_at(const char* p) {
  return pair_of(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]));
}

// Positions of the fields within the record text.
inline constexpr std::size_t kTypeDigit = 7;
inline constexpr std::size_t kData = 8;
inline constexpr std::size_t kHeader = 8;          // count, offset and type
inline constexpr std::size_t kSegmentRecord = 12;  // header and the 16-bit segment value

}  // namespace hex_detail

inline int get_rec(RunState& rs, const char* buf, std::size_t len, char* out, std::int32_t* addr,
                   int* blen) {
  using hex_detail::pair_at;
  rs.lad = 0;
  if (len < 2) return -1;
  const std::uint16_t count = pair_at(buf);
  if (count > kMaxRecordBytes) return -1;
  // A line that stops short of the fields its record needs is refused rather than decoded
  // from whatever lies behind it.
  if (len < hex_detail::kHeader) return -1;
  const auto type = static_cast<std::uint8_t>(buf[hex_detail::kTypeDigit] - 0x30);
  switch (type) {
    case 0: {
      if (len < hex_detail::kData + 2 * std::size_t{count}) return -1;
      rs.lad = static_cast<std::uint16_t>(pair_at(buf + 2) << 8 | pair_at(buf + 4));
      // Byte k comes from characters 8 + 2k and 9 + 2k, always behind position k, so the
      // bytes can be stored over the text front to back.
      for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<char>(pair_at(buf + hex_detail::kData + 2 * k) & 0xFF);
      }
      *blen = count;
      *addr = rs.pa * 16 + rs.lad;
      return 1;
    }
    case 1:
      return 2;
    case 2:
      if (len < hex_detail::kSegmentRecord) return -1;
      rs.pa = static_cast<std::uint16_t>(pair_at(buf + 8) << 8 | pair_at(buf + 10));
      return 0;
    default:
      return 0;
  }
}

}  // namespace tuflash
