// The Write-Data image: 1 Mbyte, the byte at offset A holding the flash content for address
// A, and where the bytes of a HEX data record land in it. Item 5 writes the record there;
// the pre-flight check marks the same bytes, so the two can never disagree on an address.
#pragma once

#include <cstdint>

namespace tuflash {

inline constexpr std::uint32_t kImageSize = 0x100000;
// A record's load offset runs within one segment of this many bytes.
inline constexpr std::int32_t kSegmentSize = 0x10000;

// The bytes of one data record in the image: the first `head` bytes from `at`, the other
// `tail` (those whose offset ran past 0xFFFF) from `wrap_at`, the start of the same segment.
struct RecordPlacement {
  std::int32_t at;
  int head;
  std::int32_t wrap_at;
  int tail;
  bool fits;  // no byte lies beyond the image (a segment above 0xF000 can reach 0x10FFEF)
};

// Byte k of a record of `n` bytes (0 to 16) with load offset `lad` in segment `pa` goes to
// pa x 16 + ((lad + k) mod 0x10000).
constexpr RecordPlacement place_record(std::int32_t pa, std::int32_t lad, int n) {
  const std::int32_t base = pa * 16;
  const int head = n < kSegmentSize - lad ? n : kSegmentSize - lad;
  const std::int32_t last = head < n ? base + kSegmentSize - 1 : base + lad + n - 1;
  return {base + lad, head, base, n - head, n == 0 || last < std::int32_t{kImageSize}};
}

}  // namespace tuflash
