// Decoding of one Intel HEX record: the byte count, load offset, type and data of the text
// that follows the ':' on a line. Types 00 (data), 01 (end of file) and 02 (extended segment
// address) are understood, every other type is passed over. The checksum is never read and
// the digits are not checked, as the T/U's tool chain always had it.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// A shortcut for the usual record, a data record whose count, offset, type and data are all
// hexadecimal digits and whose count is a multiple of 4. Such a record's first 8 + 2 x count
// characters hold no line end, so get_rec decodes it alike whatever follows them on its
// line. `text` holds `avail` characters, the record text after its ':' with its line end
// not yet found; up to 16 or 8 + 2 x count of them are looked at, whichever is more, but
// none behind the record's digits decides anything. For such a record it decodes as get_rec
// does (result 1) and returns 8 + 2 x count; else it returns 0, rs untouched, and get_rec is
// to be asked. `out` (room for 16) may be written either way, so it must not lie over `text`.
inline std::size_t get_data_rec(RunState& rs, const char* text, std::size_t avail, char* out,
                                std::int32_t* addr, int* blen);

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

// Four bytes from the eight characters at p when all eight are hexadecimal digits (either
// case), else false: eight characters in one 64-bit word, no table. For a digit the value
// is its low four bits, plus 9 for a letter, which is what kDigit gives it.
inline bool four_bytes(const char* p, char* out) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    constexpr std::uint64_t kOnes = 0x0101010101010101U;
    constexpr std::uint64_t kHigh = 0x8080808080808080U;
    std::uint64_t w;
    std::memcpy(&w, p, sizeof w);
    if ((w & kHigh) != 0) return false;
    // Each character below 0x80, so adding to it carries into no other: bit 7 of a sum
    // tells whether the character reached the added value's complement.
    const std::uint64_t digit = (w + 0x50 * kOnes) & ~(w + 0x46 * kOnes) & kHigh;  // '0'-'9'
    const std::uint64_t folded = w | 0x20 * kOnes;                                 // A-F: a-f
    const std::uint64_t letter = (folded + 0x1F * kOnes) & ~(folded + 0x19 * kOnes) & kHigh;
    if ((digit | letter) != kHigh) return false;
    const std::uint64_t d = (w & 0x0F * kOnes) + (letter >> 7) * 9;
    // The first character of each pair is the high digit: the pairs' bytes at 0, 2, 4, 6,
    // then drawn together.
    std::uint64_t r = (d << 4 | d >> 8) & 0x00FF00FF00FF00FFU;
    r = (r | r >> 8) & 0x0000FFFF0000FFFFU;
    const auto four = static_cast<std::uint32_t>(r | r >> 16);
    std::memcpy(out, &four, sizeof four);
    return true;
  }
}

#if defined(__SSE2__)
// The eight bytes of the sixteen characters at p, in the low half of `packed`, when all
// are hexadecimal digits, else false: the same arithmetic as four_bytes(), sixteen
// characters at a time.
[[gnu::always_inline]] inline bool packed_bytes(const char* p, __m128i& packed) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  // Characters from 0x80 up compare as negative and are neither.
  const __m128i digit = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)),
                                      _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
  const __m128i folded = _mm_or_si128(v, _mm_set1_epi8(0x20));
  const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(folded, _mm_set1_epi8('a' - 1)),
                                       _mm_cmplt_epi8(folded, _mm_set1_epi8('f' + 1)));
  if (_mm_movemask_epi8(_mm_or_si128(digit, letter)) != 0xFFFF) return false;
  const __m128i d =
      _mm_add_epi8(_mm_and_si128(v, _mm_set1_epi8(0x0F)), _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Each 16-bit lane holds a pair, its first (high) digit in the low byte.
  const __m128i pairs = _mm_or_si128(_mm_slli_epi16(_mm_and_si128(d, _mm_set1_epi16(0x00FF)), 4),
                                     _mm_srli_epi16(d, 8));
  packed = _mm_packus_epi16(pairs, pairs);
  return true;
}
#endif

// Eight bytes from the sixteen characters at p when all are hexadecimal digits, else false
// (out may then be written): the same arithmetic, sixteen characters at a time where the
// processor has 128-bit vectors.
inline bool eight_bytes(const char* p, char* out) {
#if defined(__SSE2__)
  __m128i packed;
  if (!packed_bytes(p, packed)) return false;
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), packed);
  return true;
#else
  return four_bytes(p, out) && four_bytes(p + 8, out + 4);
#endif
}

// The same eight bytes as one word, byte i in bits 8i to 8i + 7 (only little-endian
// processors get here: four_bytes() refuses on the others), held in a register rather
// than in memory where the processor has 64-bit vector moves.
inline bool eight_bytes_word(const char* p, std::uint64_t& word) {
#if defined(__SSE2__) && defined(__x86_64__)
  __m128i packed;
  if (!packed_bytes(p, packed)) return false;
  word = static_cast<std::uint64_t>(_mm_cvtsi128_si64(packed));
  return true;
#else
  char bytes[8];
  if (!eight_bytes(p, bytes)) return false;
  std::memcpy(&word, bytes, sizeof word);
  return true;
#endif
}

// The n data bytes whose digits start at `digits`, into out[0..n), four at a time where
// their eight characters are all digits and one at a time by kDigit elsewhere, which gives
// the same bytes. Every write lands behind the characters still to be read, so `out` may
// lie over the text anywhere up to `digits`.
inline void decode_bytes(const char* digits, std::size_t n, char* out) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    if (four_bytes(digits + 2 * k, out + k)) continue;
    for (std::size_t j = k; j < k + 4; ++j) {
      out[j] = static_cast<char>(pair_at(digits + 2 * j) & 0xFF);
    }
  }
  for (; k < n; ++k) out[k] = static_cast<char>(pair_at(digits + 2 * k) & 0xFF);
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
      hex_detail::decode_bytes(buf + hex_detail::kData, count, out);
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

inline std::size_t get_data_rec(RunState& rs, const char* text, std::size_t avail, char* out,
                                std::int32_t* addr, int* blen) {
  using hex_detail::eight_bytes;
  using hex_detail::four_bytes;
  // Count, offset high and low, the type's pair, and with them the first four data bytes
  // where sixteen digits stand: byte i of the record in bits 8i to 8i + 7.
  std::uint64_t head = 0;
  if (avail < hex_detail::kHeader || text[hex_detail::kTypeDigit] != '0') return 0;
  const bool with_data = avail >= 16 && hex_detail::eight_bytes_word(text, head);
  if (!with_data) {
    char four[4];
    if (!four_bytes(text, four)) return 0;
    std::uint32_t word;
    std::memcpy(&word, four, sizeof word);
    head = word;
  }
  const auto byte = [head](int i) { return static_cast<std::uint8_t>(head >> (8 * i)); };
  const std::size_t count = byte(0);
  const std::size_t digits = hex_detail::kData + 2 * count;
  // 0, 4, 8, 12 or 16 bytes; a longer record is the general path's to refuse.
  if (count % 4 != 0 || count > kMaxRecordBytes || avail < digits) return 0;
  std::size_t k = 0;
  if (with_data && count > 0) {
    const auto first = static_cast<std::uint32_t>(head >> 32);
    std::memcpy(out, &first, sizeof first);
    k = 4;
  }
  for (; k + 8 <= count; k += 8) {
    if (!eight_bytes(text + hex_detail::kData + 2 * k, out + k)) return 0;
  }
  if (k < count && !four_bytes(text + hex_detail::kData + 2 * k, out + k)) return 0;
  const auto offset = static_cast<std::uint16_t>(head >> 8);  // its bytes swapped
  rs.lad = static_cast<std::uint16_t>(offset << 8 | offset >> 8);
  *blen = static_cast<int>(count);
  *addr = rs.pa * 16 + rs.lad;
  return digits;
}

}  // namespace tuflash
