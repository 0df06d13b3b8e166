// Intel HEX record decoding for the image builder.
#include "writedata/hex_record.h"

#include <cstring>

#include "settings/run_state.h"

namespace tuflash {

namespace {

// One digit: lower case folded to upper, then '0'-'9' and 'A'-'F' map to 0-15; any other
// character maps by the same arithmetic, modulo 256.
std::uint8_t digit(std::uint8_t c) {
  if (c >= 'a' && c <= 'z') c = static_cast<std::uint8_t>(c - ('a' - 'A'));
  return static_cast<std::uint8_t>(c > 0x39 ? c - 0x37 : c - 0x30);
}

std::uint16_t pair_at(const char* p) {
  return cv_bin(static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) << 8 |
                                           static_cast<std::uint8_t>(p[1])));
}

// Positions of the fields within the record text.
constexpr std::size_t kTypeDigit = 7;
constexpr std::size_t kData = 8;
constexpr std::size_t kHeader = 8;          // count, offset and type
constexpr std::size_t kSegmentRecord = 12;  // header and the 16-bit segment value

}  // namespace

std::uint16_t cv_bin(std::uint16_t dt) {
  const std::uint16_t hi = digit(static_cast<std::uint8_t>(dt >> 8));
  const std::uint16_t lo = digit(static_cast<std::uint8_t>(dt & 0xFF));
  return static_cast<std::uint16_t>(hi << 4 | lo);
}

int get_rec(char* buf, std::size_t len, std::int32_t* addr, int* blen) {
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
        buf[k] = static_cast<char>(pair_at(buf + kData + 2 * k) & 0xFF);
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

int get_rec(char* buf, std::int32_t* addr, int* blen) {
  return get_rec(buf, std::strlen(buf), addr, blen);
}

}  // namespace tuflash
