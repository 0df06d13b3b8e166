// Intel HEX record decoding for the image builder.
#include "writedata/hex_record.h"

#include <cstring>

#include "settings/run_state.h"

namespace tuflash {

// Out-of-line entry points to the header's decoder; both get_rec forms here end in its inline
// overload.
std::uint16_t cv_bin(std::uint16_t dt) {
  return hex_detail::pair_of(static_cast<std::uint8_t>(dt >> 8),
                             static_cast<std::uint8_t>(dt & 0xFF));
}

// Passing buf as out too decodes in place, so the record text is overwritten.
int get_rec(RunState& rs, char* buf, std::size_t len, std::int32_t* addr, int* blen) {
  return get_rec(rs, buf, len, buf, addr, blen);
}

int get_rec(RunState& rs, char* buf, std::int32_t* addr, int* blen) {
  return get_rec(rs, buf, std::strlen(buf), addr, blen);
}

}  // namespace tuflash
