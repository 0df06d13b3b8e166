// Intel HEX record decoding for the image builder.
#include "writedata/hex_record.h"

#include <array>
#include <cstring>

#include "settings/run_state.h"

namespace tuflash {

namespace {

// Every character's value as a digit: lower case folded to upper, then '0'-'9' and 'A'-'F'
// map to 0-15 and any other character by the same arithmetic, modulo 256. A table, so a
// record's digits decode in a plain loop over the line.
constexpr std::array<std::uint8_t, 256> kDigit = [] {
  std::array<std::uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) {
    const int upper = c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c;
    table[c] = static_cast<std::uint8_t>(upper > 0x39 ? upper - 0x37 : upper - 0x30);
  }
  return table;
}();

std::uint16_t pair_of(std::uint8_t first, std::uint8_t second) {
  return static_cast<std::uint16_t>(kDigit[first] << 4 | kDigit[second]);
}

std::uint16_t pair_at(const char* p) {
  return pair_of(static_cast<std::uint8_t>(p[0]), static_cast<std::uint8_t>(p[1]));
}

// Positions of the fields within the record text.
constexpr std::size_t kTypeDigit = 7;
constexpr std::size_t kData = 8;
constexpr std::size_t kHeader = 8;          // count, offset and type
constexpr std::size_t kSegmentRecord = 12;  // header and the 16-bit segment value

}  // namespace

std::uint16_t cv_bin(std::uint16_t dt) {
  return pair_of(static_cast<std::uint8_t>(dt >> 8), static_cast<std::uint8_t>(dt & 0xFF));
}

int get_rec(RunState& rs, const char* buf, std::size_t len, char* out, std::int32_t* addr,
            int* blen) {
  rs.lad = 0;
  if (len < 2) return -1;
  const std::uint16_t count = pair_at(buf);
  if (count > kMaxRecordBytes) return -1;
  // A line that stops short of the fields its record needs is refused rather than decoded
  // from whatever lies behind it.
  if (len < kHeader) return -1;
  const std::uint8_t type = static_cast<std::uint8_t>(buf[kTypeDigit] - 0x30);
  switch (type) {
    case 0: {
      if (len < kData + 2 * std::size_t{count}) return -1;
      rs.lad = static_cast<std::uint16_t>(pair_at(buf + 2) << 8 | pair_at(buf + 4));
      // Byte k comes from characters 8 + 2k and 9 + 2k, always behind position k, so the
      // bytes can be stored over the text front to back.
      for (std::size_t k = 0; k < count; ++k) {
        out[k] = static_cast<char>(pair_at(buf + kData + 2 * k) & 0xFF);
      }
      *blen = count;
      *addr = rs.pa * 16 + rs.lad;
      return 1;
    }
    case 1:
      return 2;
    case 2:
      if (len < kSegmentRecord) return -1;
      rs.pa = static_cast<std::uint16_t>(pair_at(buf + 8) << 8 | pair_at(buf + 10));
      return 0;
    default:
      return 0;
  }
}

int get_rec(RunState& rs, char* buf, std::size_t len, std::int32_t* addr, int* blen) {
  return get_rec(rs, buf, len, buf, addr, blen);
}

int get_rec(RunState& rs, char* buf, std::int32_t* addr, int* blen) {
  return get_rec(rs, buf, std::strlen(buf), addr, blen);
}

}  // namespace tuflash
