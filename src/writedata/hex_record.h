// Decoding of one Intel HEX record: the byte count, load offset, type and data of the text
// that follows the ':' on a line. Types 00 (data), 01 (end of file) and 02 (extended segment
// address) are understood, every other type is passed over. The checksum is never read and
// the digits are not checked, as the T/U's tool chain always had it.
// DOS-era names: see docs/glossary.md.
#pragma once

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
// for 16), which may be `buf` itself. The builder decodes straight from its read buffer.
int get_rec(RunState& rs, const char* buf, std::size_t len, char* out, std::int32_t* addr,
            int* blen);

// The same on a zero-terminated record text.
int get_rec(RunState& rs, char* buf, std::int32_t* addr, int* blen);

}  // namespace tuflash
