// Block erase: the frame, the replies and error codes, and the pause after the erase.
#include <gtest/gtest.h>

#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/scripted_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

class BlockErase : public ::testing::Test {
 protected:
  BlockErase() {
    set_defaults(vh.unit().rs);
    vh.unit().rs.CLRTIME = 100;
    vh.unit().rs.SCW_CNT = 1;
    vh.unit().rs.SCW_ADR[1] = tg_cw{2, 0x1F0000, 0x0010, 0};
  }
  VirtualHostScope vh;
  ScriptedPeer peer{*vh};
};

TEST_F(BlockErase, FrameCarriesAddressAndOperandAndCompletionEndsAtOnce) {
  vh.unit().rs.SCW_ADR[1] = tg_cw{2, 0x1F0000, 0xAB10, 0};
  peer.after_byte(6, {0x85});
  EXPECT_EQ(clrreq(vh.unit()), 0);
  EXPECT_EQ(vh->wire, (Bytes{0x85, 0x1F, 0x00, 0x00, 0xAB, 0x10}));
  EXPECT_EQ(vh->now, 0u);  // TXDELY 0: no pause
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
}

struct EraseCase {
  const char* name;
  Bytes reply;  // right after the frame; 0x55 at the end shows whether the ring was flushed
  int result;
  std::int16_t err;
  bool flushed;
};

class EraseReplies : public BlockErase, public ::testing::WithParamInterface<EraseCase> {};

TEST_P(EraseReplies, MapToMessages) {
  const EraseCase& c = GetParam();
  peer.after_byte(6, c.reply);
  EXPECT_EQ(clrreq(vh.unit()), c.result);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(rxcheck(vh.unit().link) == 0, c.flushed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EraseReplies,
    ::testing::Values(EraseCase{"Completion", {0x85, 0x55}, 0, 0, false},
                      EraseCase{"ReceiveDataError", {0x88, 6, 0x55}, -1, 15, false},
                      EraseCase{"WsmBusy", {0x88, 9, 0x55}, -1, 29, false},
                      EraseCase{"VppLow", {0x88, 10, 0x55}, -1, 30, false},
                      EraseCase{"BlockErasure", {0x88, 11, 0x55}, -1, 47, false},
                      // Codes that mean something only after a write are unknown here.
                      EraseCase{"WriteOnlyCode", {0x88, 1, 0x55}, -1, 20, true},
                      EraseCase{"CodeZero", {0x88, 0, 0x55}, -1, 20, true},
                      EraseCase{"CodeTwelve", {0x88, 12, 0x55}, -1, 20, true},
                      EraseCase{"OtherFirstByte", {0x82, 0x55}, -1, 20, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BlockErase, TimeOutsCountFromTheFrame) {
  EXPECT_EQ(clrreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 33);
  EXPECT_EQ(vh->now, 101u);

  const std::uint64_t start = vh->now;
  peer.at_tick(start + 60, {0x88});
  EXPECT_EQ(clrreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 33);
  EXPECT_EQ(vh->now, start + 101);
}

TEST_F(BlockErase, EscInEitherWait) {
  vh->press(0x1B, 4);
  EXPECT_EQ(clrreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 38);

  vh.unit().rs.ERR = 0;
  peer.at_tick(10, {0x88});
  vh->press(0x1B, 12);
  EXPECT_EQ(clrreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 38);
  EXPECT_EQ(vh->now, 12u);
}

// A far end that stops reading inside the frame: ESC (or the time-out) then lets the frame
// go out whole if the line takes it within the grace, and the exchange ends without waiting
// for the reply; a line that takes nothing more has the frame cut, and the operator is told.
TEST(BlockEraseStalled, StopInsideTheFrameFinishesItWhileTheLineTakesBytes) {
  const std::string cut = "tuflash: the T/U holds part of an erase frame: switch it off and on";
  const struct {
    std::uint64_t stall_until;
    int esc_at;  // 0: none, the time-out
    std::int16_t err;
    std::size_t wire_size;
    std::uint64_t ticks;
    bool told;
  } cases[] = {
      {300, 50, 38, 6, 300, false},
      {UINT64_MAX, 50, 38, 3, 50 + kPartFrameGrace + 1, true},
      {300, 0, 33, 6, 300, false},
      {UINT64_MAX, 0, 33, 3, 101 + kPartFrameGrace + 1, true},
  };
  for (const auto& c : cases) {
    VirtualHostScope vh;
    ScriptedPeer tu{*vh};
    set_defaults(vh.unit().rs);
    vh.unit().rs.CLRTIME = 100;
    vh.unit().rs.SCW_ADR[0] = tg_cw{2, 0x1F0000, 0x0010, 0};
    tu.after_byte(6, {0x85});
    vh->stall_line(3, c.stall_until);
    if (c.esc_at != 0) vh->press(kEscKey, c.esc_at);
    EXPECT_EQ(clrreq(vh.unit()), -1);
    EXPECT_EQ(vh.unit().rs.ERR, c.err);
    EXPECT_EQ(vh->wire.size(), c.wire_size);
    EXPECT_EQ(vh->now, c.ticks);
    EXPECT_EQ(take_exchange_notice(vh.unit()), c.told ? cut : "");
  }
}

// The pause lasts TXDELY whole ticks on a restarted tick and looks at neither keys nor the
// line: a key pressed meanwhile stays for the next exchange.
TEST_F(BlockErase, PauseAfterCompletion) {
  vh.unit().rs.TXDELY = 500;
  peer.at_tick(20, {0x85});
  vh->press(0x1B, 30);
  peer.at_tick(40, {0x83, 0x01});
  const int starts = vh->tick_starts;
  EXPECT_EQ(clrreq(vh.unit()), 0);
  EXPECT_EQ(vh->now, 520u);
  EXPECT_EQ(vh->tick_starts, starts + 2);
  EXPECT_TRUE(vh->kbhit());
  EXPECT_EQ(rxcheck(vh.unit().link), 1);
}

// A run that is to end at once does not sit out a pause of half an hour: the erase is done,
// but the entry counts as discontinued, so that nothing more is sent before the run ends.
TEST_F(BlockErase, InterruptCutsThePauseShort) {
  vh.unit().rs.TXDELY = 1800000;
  peer.at_tick(20, {0x85});
  vh->interrupt(300);
  EXPECT_EQ(clrreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 38);
  EXPECT_EQ(vh->now, 300u);
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh->wire.size(), 6u);
}

}  // namespace
}  // namespace tuflash
