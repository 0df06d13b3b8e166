// The run state: the widths the wire and the files rely on, and the values main's defaults
// leave before the parameter file is read.
#include "settings/run_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace tuflash {
namespace {

template <class Field, class Type>
constexpr bool is = std::is_same_v<Field, Type>;

// The widths that the wire and the files rely on, where another declaration would still
// compile but change bytes.
// The transfer sum wraps at 2^32, as the T/U's does, and goes out as 4 bytes after 0x84.
static_assert(is<decltype(RunState::txa), std::uint32_t>);
// An entry keeps the 32 bits of its sum for the Check-Sum file.
static_assert(is<decltype(tg_cw::cw_chk), std::int32_t>);
// The T/U's four reply bytes fill FULLCHK, first byte in bits 31..24, and the Check-Sum file
// shows its 8 hex digits; code 72 takes any 32-bit value, sent as 4 bytes for comparison.
static_assert(is<decltype(RunState::FULLCHK), std::int32_t>);
static_assert(is<decltype(RunState::FULLCHKSUM), std::uint32_t>);
// "%f" rounds to a 32-bit float before the test for 1, 1.5 or 2.
static_assert(is<decltype(RunState::STOPBIT), float> && sizeof(float) == 4);
// The parameter-file argument is kept to 12 characters, the .DAT and .SUM names come from
// it; paths (codes 70 and 71, the file-name input) hold 65; a HEX file entry is a base name
// of 8 and ".HEX".
static_assert(sizeof(RunState::PARFILE) == 13 && sizeof(DosPath) == 66);
static_assert(sizeof(RunState::HEXFILE) == std::size_t{8} * 13);
// The area list holds what codes 61 (once), 62 and 63 (8 times each) can give.
static_assert(std::tuple_size_v<decltype(RunState::SCW_ADR)> == 17);

TEST(RunState, DefaultsReplaceWhatTheyCoverAndLeaveTheRestZero) {
  RunState rs;
  // Left over from an earlier read: the defaults must clear them.
  rs.txa = 7;
  rs.ERR = 17;
  rs.HEXFILE[7][0] = 'X';
  rs.SCW_ADR[16] = {3, 1, 2, 3};
  rs.SCW_CNT = 17;
  rs.count[9][9] = 1;
  set_defaults(rs);

  EXPECT_EQ(rs.txa, 0u);
  EXPECT_EQ(rs.lad, 0);
  EXPECT_EQ(rs.ERR, 0);
  EXPECT_EQ(rs.TXTIME, 10);
  EXPECT_EQ(rs.ACKTIME, 600000);
  EXPECT_EQ(rs.ENDTIME, 600000);
  EXPECT_EQ(rs.creaf, 1);
  EXPECT_EQ(rs.SECTTIME, 1000);
  EXPECT_EQ(rs.CLRTIME, 600000);
  EXPECT_EQ(rs.CHKTIME, 600000);
  EXPECT_EQ(rs.HEXFILE, (std::array<DosName, kHexFiles>{}));
  for (const tg_cw& e : rs.SCW_ADR) {
    EXPECT_EQ(e.cw_scw | e.cw_adr1 | e.cw_adr2 | e.cw_chk, 0);
  }
  EXPECT_EQ(rs.SCW_CNT, 0);
  EXPECT_EQ(rs.count, (std::array<std::array<std::uint8_t, 10>, 10>{}));
  EXPECT_EQ(rs.SECTOR, 3);
  EXPECT_STREQ(rs.EDITFILE.data(), "a:\\CHAR");
  EXPECT_STREQ(rs.FILENAME.data(), "a:\\CHAR");
  EXPECT_STREQ(rs.HEXDRV.data(), "a:\\");

  // Not defaults: they keep their zero until the parameter file or an operation sets them.
  EXPECT_EQ(rs.TXDELY, 0);
  EXPECT_EQ(rs.BAUDRATE, 0);
  EXPECT_EQ(rs.PARITY, 0);
  EXPECT_EQ(rs.STOPBIT, 0.0f);
  EXPECT_EQ(rs.BITLENGTH, 0);
  EXPECT_EQ(rs.FULLCHKSUM, 0u);
  EXPECT_EQ(rs.txaddr, 0);
  EXPECT_EQ(rs.FULLCHK, 0);
  EXPECT_EQ(rs.SCTFLG, 0);
  EXPECT_EQ(rs.FILEREAD, 0);
}

}  // namespace
}  // namespace tuflash
