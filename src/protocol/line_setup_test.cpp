// The line's set-up from the run state, on the virtual host.
#include "protocol/line_setup.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/unit.h"
#include "serial/serial.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// divisor is 115200 / baudrate with the fraction dropped, and line_bps is 115200 / divisor, the
// speed the line really gets. For 25600 the quotient 4.5 becomes 4, which gives 28800.
struct SpeedCase {
  std::int32_t baudrate;
  std::uint16_t divisor;
  std::uint32_t line_bps;
};

TEST(LineSetup, DivisorAndSpeedFromBaudrate) {
  const SpeedCase cases[] = {
      {9600, 12, 9600},  {300, 384, 300},     {75, 1536, 75},    {25600, 4, 28800},
      {51200, 2, 57600}, {115200, 1, 115200}, {19200, 6, 19200},
  };
  for (const SpeedCase& c : cases) {
    // A new host for each case keeps the speed and latch of the one before from carrying over.
    VirtualHostScope vh;
    vh.unit().rs.BAUDRATE = c.baudrate;
    vh.unit().rs.BITLENGTH = 3;
    vh.unit().rs.STOPBIT = 1;
    EXPECT_EQ(pc_v_rsinit(vh.unit()), 0);
    EXPECT_EQ(vh.unit().link.divisor_latch, c.divisor) << c.baudrate;
    // now_bps keeps the speed asked for, not the rounded one handed to the host.
    EXPECT_EQ(vh.unit().link.now_bps, static_cast<std::uint32_t>(c.baudrate));
    EXPECT_TRUE(vh->line_is_open);
    EXPECT_EQ(vh->opened.speed_bps, c.line_bps) << c.baudrate;
  }
  VirtualHostScope vh;
  // 115200 / 300 is 384, or 0x0180, so both bytes of the latch are in use; 75 gives 1536, or
  // 0x0600, whose low byte is 0.
  vh.unit().rs.BAUDRATE = 300;
  pc_v_rsinit(vh.unit());
  EXPECT_EQ(vh.unit().link.divisor_latch & 0xFF, 0x80);  // DLL
  EXPECT_EQ(vh.unit().link.divisor_latch >> 8, 0x01);    // DLM
  vh.unit().rs.BAUDRATE = 75;
  pc_v_rsinit(vh.unit());
  EXPECT_EQ(vh.unit().link.divisor_latch & 0xFF, 0x00);
  EXPECT_EQ(vh.unit().link.divisor_latch >> 8, 0x06);
}

TEST(LineSetup, BaudrateZeroMeansTheLastSpeedProgrammed) {
  VirtualHostScope vh;
  vh.unit().link.divisor_latch = 0x1234;
  pc_v_baudrate(vh.unit(), 0);  // nothing programmed yet: the latch stays as it is
  EXPECT_EQ(vh.unit().link.divisor_latch, 0x1234);
  EXPECT_EQ(vh.unit().link.now_bps, 0u);
  pc_v_baudrate(vh.unit(), 9600);
  // Spoils the latch on purpose: finding 12 again shows that speed 0 recomputed it from now_bps.
  vh.unit().link.divisor_latch = 0x1234;
  pc_v_baudrate(vh.unit(), 0);
  EXPECT_EQ(vh.unit().link.divisor_latch, 12);
  EXPECT_EQ(vh.unit().link.now_bps, 9600u);
}

struct FramingCase {
  std::int16_t bitlength;
  float stopbit;
  std::int16_t parity;
  std::uint8_t m_word;
};

// The fields are ORed together: 8E2 is 3 for the data bits, 0x04 for two stop bits and 3 << 3 =
// 0x18 for even parity, which makes 0x1F.
TEST(LineSetup, FramingByte) {
  const FramingCase cases[] = {
      {3, 1.0f, 0, 0x03},  // 8N1
      {3, 2.0f, 3, 0x1F},  // 8E2
      {3, 1.5f, 0, 0x03},  // 1.5 stop bits count as 1
      {2, 1.0f, 3, 0x1A},  // 7E1
      {3, 2.0f, 1, 0x0F},  // 8O2
      {0, 1.0f, 0, 0x00},  // 5N1
  };
  for (const FramingCase& c : cases) {
    VirtualHostScope vh;
    vh.unit().rs.BAUDRATE = 9600;
    vh.unit().rs.BITLENGTH = c.bitlength;
    vh.unit().rs.STOPBIT = c.stopbit;
    vh.unit().rs.PARITY = c.parity;
    pc_v_rsinit(vh.unit());
    EXPECT_EQ(vh.unit().link.m_word, c.m_word)
        << c.bitlength << " " << c.stopbit << " " << c.parity;
    // The host must be given the same byte that the link keeps.
    EXPECT_EQ(vh->opened.m_word, c.m_word);
  }
}

TEST(LineSetup, OpeningEmptiesBothRingsAndClosingClosesTheLine) {
  VirtualHostScope vh;
  // Both rings need something in them first, or the checks for empty rings would pass without any
  // reset.
  vh->deliver({1, 2, 3});
  vh->change_dcd();
  sndstart(vh.unit().link, 9);
  txflash(vh.unit().link);  // held back by the change
  vh.unit().rs.BAUDRATE = 9600;
  pc_v_rsinit(vh.unit());
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  // The send ring is empty when its two positions meet, so the 9 held back above is gone and
  // cannot go out on the newly opened line.
  EXPECT_EQ(vh.unit().link.tx.t_ptr.load(), vh.unit().link.tx.t_tail.load());
  EXPECT_EQ(vh.unit().link.rx.size.load(), 100);
  EXPECT_EQ(vh.unit().link.tx.txbsiz.load(), 520);
  pc_v_rsstop(vh.unit());
  EXPECT_FALSE(vh->line_is_open);
}

}  // namespace
}  // namespace tuflash
