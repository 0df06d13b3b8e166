// The run state: the widths and signedness the exchanges and the files rely on, and the
// values main's defaults leave before the parameter file is read.
#include "settings/run_state.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <type_traits>

namespace tuflash {
namespace {

template <class Field, class Type>
constexpr bool is = std::is_same_v<Field, Type>;

static_assert(is<decltype(RunState::BAUDRATE), std::int32_t>);
static_assert(is<decltype(RunState::PARITY), std::int16_t>);
static_assert(is<decltype(RunState::STOPBIT), float> && sizeof(float) == 4);
static_assert(is<decltype(RunState::BITLENGTH), std::int16_t>);
static_assert(is<decltype(RunState::TXTIME), std::int16_t>);
static_assert(is<decltype(RunState::TXDELY), std::int32_t>);
static_assert(is<decltype(RunState::ACKTIME), std::int32_t>);
static_assert(is<decltype(RunState::ENDTIME), std::int32_t>);
static_assert(is<decltype(RunState::SECTTIME), std::int32_t>);
static_assert(is<decltype(RunState::CLRTIME), std::int32_t>);
static_assert(is<decltype(RunState::CHKTIME), std::int32_t>);
static_assert(sizeof(RunState::PARFILE) == 13 && sizeof(RunState::EDITFILE) == 66);
static_assert(sizeof(RunState::FILENAME) == 66 && sizeof(RunState::HEXDRV) == 66);
static_assert(sizeof(RunState::HEXFILE) == std::size_t{8} * 13);
static_assert(is<decltype(RunState::FULLCHKSUM), std::uint32_t>);
static_assert(is<decltype(RunState::FULLCHK), std::int32_t>);
static_assert(is<decltype(RunState::txa), std::uint32_t>);
static_assert(is<decltype(RunState::txaddr), std::int32_t>);
static_assert(is<decltype(RunState::lad), std::int32_t>);
static_assert(is<decltype(RunState::pa), std::int32_t>);
static_assert(is<decltype(RunState::FILEREAD), std::int16_t>);
static_assert(is<decltype(RunState::ERR), std::int16_t>);
static_assert(is<decltype(RunState::creaf), std::int16_t>);
static_assert(is<decltype(RunState::count), std::array<std::array<std::uint8_t, 10>, 10>>);
static_assert(is<decltype(RunState::SCW_ADR), std::array<tg_cw, 17>>);
static_assert(is<decltype(RunState::SCW_CNT), std::uint8_t>);
static_assert(is<decltype(RunState::SCTFLG), std::uint8_t>);
static_assert(is<decltype(RunState::SECTOR), std::int8_t>);
static_assert(is<decltype(tg_cw::cw_scw), std::uint8_t>);
static_assert(is<decltype(tg_cw::cw_adr1), std::int32_t>);
static_assert(is<decltype(tg_cw::cw_adr2), std::int32_t>);
static_assert(is<decltype(tg_cw::cw_chk), std::int32_t>);
static_assert(offsetof(tg_cw, cw_scw) < offsetof(tg_cw, cw_adr1) &&
              offsetof(tg_cw, cw_adr1) < offsetof(tg_cw, cw_adr2) &&
              offsetof(tg_cw, cw_adr2) < offsetof(tg_cw, cw_chk));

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
