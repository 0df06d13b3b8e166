// Serial numbers: the value of --serial and the layouts of a number in its bytes.
#include "store/serial_number.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tuflash::store {
namespace {

TEST(SerialSpec, ReadsWhereHowManyHowAndFrom) {
  SerialSpec spec;
  std::string error;
  ASSERT_TRUE(parse_serial_spec("1F00:4:hex-le:1000", &spec, &error)) << error;
  EXPECT_EQ(spec.address, 0x1F00u);
  EXPECT_EQ(spec.length, 4);
  EXPECT_EQ(spec.format, SerialFormat::kHexLe);
  EXPECT_EQ(spec.first, 1000u);
  // The same `spec` still holds 1000 from the parse above, so this also shows that a missing FIRST
  // is reset to 1.
  ASSERT_TRUE(parse_serial_spec("0x10:8:ascii", &spec, &error)) << error;
  EXPECT_EQ(spec.first, 1u);
  // Several of these lie one past a limit: address 200000 after 1FFFFF, nine binary bytes, ten bcd
  // bytes, 256 in one byte and 100 in two digits.
  for (const char* wrong :
       {"", "10:4", "10:4:hex", "200000:4:bcd", "10:0:bcd", "10:9:hex-le", "10:10:bcd",
        "10:1:hex-le:256", "10:2:ascii:100", "10:4:bcd:x", "10:4:bcd:1:2", "G:4:bcd"}) {
    EXPECT_FALSE(parse_serial_spec(wrong, &spec, &error)) << wrong;
    EXPECT_NE(error.find("--serial"), std::string::npos) << wrong;
  }
}

TEST(EncodeSerial, LaysTheNumberOutAsItsFormatSays) {
  struct Case {
    SerialFormat format;
    int length;
    std::uint64_t number;
    std::vector<std::uint8_t> bytes;  // empty: does not fit
  };
  // The refused numbers are just over what fits: 0x10000 in two bytes, 100 in one bcd byte, 1000
  // in three digits. UINT64_MAX in eight bytes takes the capacity branch that avoids the shift.
  const Case cases[] = {
      {SerialFormat::kHexLe, 4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {SerialFormat::kHexBe, 4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {SerialFormat::kHexBe, 2, 0x10000, {}},
      {SerialFormat::kBcd, 3, 12345, {0x01, 0x23, 0x45}},
      {SerialFormat::kBcd, 1, 100, {}},
      {SerialFormat::kAscii, 6, 1234, {'0', '0', '1', '2', '3', '4'}},
      {SerialFormat::kAscii, 3, 1000, {}},
      {SerialFormat::kHexLe, 8, UINT64_MAX, std::vector<std::uint8_t>(8, 0xFF)},
  };
  for (const Case& c : cases) {
    // The address and FIRST play no part in the layout, so any values do.
    const SerialSpec spec{0, c.length, c.format, 1};
    std::vector<std::uint8_t> bytes;
    // An empty vector can stand for a refusal because each case has a length of at least 1.
    EXPECT_EQ(encode_serial(spec, c.number, &bytes), !c.bytes.empty()) << c.number;
    if (!c.bytes.empty()) {
      EXPECT_EQ(bytes, c.bytes) << c.number;
    }
  }
}

}  // namespace
}  // namespace tuflash::store
