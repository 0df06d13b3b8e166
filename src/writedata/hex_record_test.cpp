// Record decoding: one table of record texts with what they decode to, and the segment base
// carried from one record to the next.
#include "writedata/hex_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// Feeds fixed texts to cv_bin and get_rec and compares the results, the state left in RunState and
// the outputs that must stay untouched. The record table runs each text through both the counted
// and the zero-terminated form, on a fresh virtual host each time. The last test instead keeps one
// host across calls, because a segment record takes effect only through the rs.pa it leaves for
// later data records.
std::uint16_t pair(const char* two) {
  return cv_bin(static_cast<std::uint16_t>(static_cast<unsigned char>(two[0]) << 8 |
                                           static_cast<unsigned char>(two[1])));
}

TEST(CvBin, ReadsTwoDigitsAndMapsOtherCharactersByTheSameArithmetic) {
  // A non-digit can spill past eight bits: 'G' is 0x47 - 0x37 = 0x10, so "G0" gives 0x100, while a
  // space is 0x20 - 0x30, or 0xF0 modulo 256, so " 0" gives 0xF00.
  const struct {
    const char* two;
    std::uint16_t value;
  } cases[] = {
      {"00", 0x00}, {"0A", 0x0A},  {"0a", 0x0A},  {"ff", 0xFF},  {"Ff", 0xFF},
      {"9F", 0x9F}, {"G0", 0x100}, {" 0", 0xF00}, {"0G", 0x010},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(c.two), c.value) << c.two;
}

// Neither a byte count nor an address get_rec yields in these cases, so finding it afterwards
// proves the output was not written.
constexpr std::int32_t kUnset = -7;

// One record text with the segment before the call and all that get_rec should leave behind. For
// data, addr is pa * 16 + lad: 0x1000 and 0x0100 give 0x10100.
struct RecordCase {
  const char* text;
  std::int32_t pa_before;
  int result;
  std::int32_t pa_after;
  std::int32_t lad_after;
  std::int32_t addr;  // kUnset: not written
  std::vector<std::uint8_t> bytes;
};

TEST(GetRec, DecodesTheRecordTable) {
  // In the row of mixed characters, "zz" folds to 'Z', 0x5A - 0x37 = 0x23 for each digit; 0x230 |
  // 0x23 = 0x233, of which the low byte 0x33 is stored. ":1" gives 0x31, as ':' counts as 3.
  const RecordCase cases[] = {
      {"0401000001020304F1", 0, 1, 0, 0x0100, 0x00100, {1, 2, 3, 4}},
      {"0401000001020304F1", 0x1000, 1, 0x1000, 0x0100, 0x10100, {1, 2, 3, 4}},
      {"0401000001020304FF", 0, 1, 0, 0x0100, 0x00100, {1, 2, 3, 4}},  // checksum not read
      {"0401000001020304", 0, 1, 0, 0x0100, 0x00100, {1, 2, 3, 4}},    // nor required
      {"04abcd000a0B0cFFxx", 0, 1, 0, 0xABCD, 0x0ABCD, {0x0A, 0x0B, 0x0C, 0xFF}},
      {"01FFFF00AB55", 0xF000, 1, 0xF000, 0xFFFF, 0xFFFFF, {0xAB}},
      {"0000000000", 0, 1, 0, 0, 0, {}},
      {"10000000000102030405060708090A0B0C0D0E0F00",
       0,
       1,
       0,
       0,
       0,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
      // Characters that are no digits, among digits of both cases: the same arithmetic.
      {"10000000"
       "0123456789aBcDeF"
       "G0 0zz:1"
       "9FfFf000",
       0,
       1,
       0,
       0,
       0,
       {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x00, 0x00, 0x33, 0x31, 0x9F, 0xFF, 0xF0,
        0x00}},
      {"00000001FF", 0x1234, 2, 0x1234, 0, kUnset, {}},
      {"00000091FF", 0, 2, 0, 0, kUnset, {}},  // only position 7 gives the type
      {"00000001", 0, 2, 0, 0, kUnset, {}},
      {"020000021000EC", 0x4444, 0, 0x1000, 0, kUnset, {}},
      {"020000021234B6", 0, 0, 0x1234, 0, kUnset, {}},
      {"05ABCD02f0000000", 0, 0, 0xF000, 0, kUnset, {}},  // count and offset not examined
      {"020000040001F9", 0x1234, 0, 0x1234, 0, kUnset, {}},
      {"0400000300001234B1", 0x1234, 0, 0x1234, 0, kUnset, {}},
      {"0000000Z", 0x1234, 0, 0x1234, 0, kUnset, {}},
      // A byte count above 16, whatever follows.
      {"11000000000102030405060708090A0B0C0D0E0F1011", 0, -1, 0, 0, kUnset, {}},
      {"11", 0, -1, 0, 0, kUnset, {}},
      {"G0000000", 0, -1, 0, 0, kUnset, {}},
      {"FF000001", 0, -1, 0, 0, kUnset, {}},
      // Lines that stop short of the fields their record needs.
      {"", 0, -1, 0, 0, kUnset, {}},
      {"0", 0, -1, 0, 0, kUnset, {}},
      {"0000000", 0, -1, 0, 0, kUnset, {}},
      {"04010000010203", 0, -1, 0, 0, kUnset, {}},
      {"100000000001020304050607", 0, -1, 0, 0, kUnset, {}},
      {"0200000210", 0x1234, -1, 0x1234, 0, kUnset, {}},
  };
  for (const RecordCase& c : cases) {
    SCOPED_TRACE(c.text);
    VirtualHostScope vh;
    vh.unit().rs.pa = c.pa_before;
    // A non-zero start shows that get_rec clears lad even when it refuses the record.
    vh.unit().rs.lad = 0x5555;
    char buf[128];
    const std::size_t len = std::strlen(c.text);
    // The text is copied without its terminator and '#' follows it, so only len tells the decoder
    // where the record ends.
    std::memset(buf, '#', sizeof buf);
    std::memcpy(buf, c.text, len);
    std::int32_t addr = kUnset;
    int blen = kUnset;
    EXPECT_EQ(get_rec(vh.unit().rs, buf, len, &addr, &blen), c.result);
    EXPECT_EQ(vh.unit().rs.pa, c.pa_after);
    EXPECT_EQ(vh.unit().rs.lad, c.lad_after);
    EXPECT_EQ(addr, c.addr);
    if (c.result == 1) {
      // Must stop the test on a mismatch, since blen bounds the range read from buf next.
      ASSERT_EQ(blen, static_cast<int>(c.bytes.size()));
      EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + blen), c.bytes);
    } else {
      EXPECT_EQ(blen, kUnset);
    }
    // The zero-terminated form gives the same answer.
    VirtualHostScope again;
    // The first call may have changed pa, so the second form starts again from the row's segment.
    again.unit().rs.pa = c.pa_before;
    // A new copy with its terminator is needed, because decoding in place has overwritten buf.
    std::vector<char> text(c.text, c.text + len + 1);
    addr = kUnset;
    EXPECT_EQ(get_rec(again.unit().rs, text.data(), &addr, &blen), c.result);
    EXPECT_EQ(addr, c.addr);
  }
}

TEST(GetRec, SegmentBaseCarriesToTheFollowingDataRecords) {
  VirtualHostScope vh;
  std::int32_t addr = 0;
  int blen = 0;
  auto decode = [&](const char* text) {
    // get_rec writes into its text, so each call decodes a private copy; only vh carries state
    // between calls.
    std::string s = text;
    return get_rec(vh.unit().rs, s.data(), s.size(), &addr, &blen);
  };
  EXPECT_EQ(decode("020000021000EC"), 0);
  EXPECT_EQ(decode("0100040055A6"), 1);
  EXPECT_EQ(addr, 0x10004);
  EXPECT_EQ(decode("020000021234B6"), 0);
  EXPECT_EQ(decode("01004000AA15"), 1);
  // The new segment replaces the old one rather than adding to it: 0x1234 * 16 + 0x0040 = 0x12380.
  EXPECT_EQ(addr, 0x12380);
  EXPECT_EQ(decode("020000022000DC"), 0);
  EXPECT_EQ(vh.unit().rs.pa, 0x2000);
  // Type 04 is passed over and must leave pa at 0x2000, so the next record lands at 0x2000 * 16 +
  // 0 = 0x20000.
  EXPECT_EQ(decode("020000040001F9"), 0);
  EXPECT_EQ(decode("0100000000FF"), 1);
  EXPECT_EQ(addr, 0x20000);
}

}  // namespace
}  // namespace tuflash
