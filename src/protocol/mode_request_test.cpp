// The mode requests on the virtual line: who sends, when, and what ends the wait.
#include <gtest/gtest.h>

#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/scripted_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

class ModeRequest : public ::testing::Test {
 protected:
  ModeRequest() { set_defaults(vh.unit().rs); }

  void expect_line_left_idle() {
    EXPECT_EQ(vh.unit().link.DEF.load(), 1);
    EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
    EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 0u);
    EXPECT_FALSE(vh->tick_on());
  }

  VirtualHostScope vh;
  ScriptedPeer peer{*vh};
};

TEST_F(ModeRequest, DemandSendsEveryTxtimeTicksUntilTheAck) {
  vh.unit().rs.TXTIME = 10;
  peer.at_tick(35, {0x81});
  EXPECT_EQ(demand(vh.unit()), 0);
  EXPECT_EQ(vh->wire, (Bytes{0xD6, 0xD6, 0xD6}));
  EXPECT_EQ(peer.byte_ticks, (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(vh->now, 35u);
  EXPECT_EQ(vh->screen, "\a");
  expect_line_left_idle();
}

struct DemandCase {
  const char* name;
  std::int32_t acktime;
  std::vector<std::pair<std::uint64_t, Bytes>> replies;  // tick, bytes
  std::vector<std::pair<int, std::uint64_t>> keys;       // key, tick
  int result;
  std::int16_t err;
  std::uint64_t ends_at;
};

class DemandTable : public ModeRequest, public ::testing::WithParamInterface<DemandCase> {};

TEST_P(DemandTable, EndsAsExpected) {
  const DemandCase& c = GetParam();
  vh.unit().rs.TXTIME = 10;
  vh.unit().rs.ACKTIME = c.acktime;
  for (const auto& [tick, bytes] : c.replies) peer.at_tick(tick, bytes);
  for (const auto& [key, tick] : c.keys) vh->press(key, tick);
  EXPECT_EQ(demand(vh.unit()), c.result);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(vh->now, c.ends_at);
  expect_line_left_idle();
}

constexpr std::uint8_t kAck = 0x81;

INSTANTIATE_TEST_SUITE_P(
    Cases, DemandTable,
    ::testing::Values(
        // ACKTIME 5 times out at the first test with cnt30sec2 at 6, not before.
        DemandCase{"AckTimeFiveTimesOutAtSix", 5, {}, {}, -1, 18, 6},
        // The byte is tested before the time-out in the same pass.
        DemandCase{"AckAtTickSixStillCounts", 5, {{6, {kAck}}}, {}, 0, 0, 6},
        DemandCase{"DefaultAckTime", 600000, {}, {}, -1, 18, 600001},
        DemandCase{"AckBeforeTheFirstRequest", 100, {{3, {kAck}}}, {}, 0, 0, 3},
        DemandCase{
            "OtherBytesAreDropped", 100, {{3, {0x00, 0x82, 0xD6}}, {40, {kAck}}}, {}, 0, 0, 40},
        DemandCase{"EscEndsIt", 100, {}, {{0x1B, 7}}, -1, 37, 7},
        DemandCase{"OtherKeysAreIgnored", 100, {}, {{'x', 3}, {0x1B, 15}}, -1, 37, 15},
        // ESC and the ACK in the same pass: the key is looked at first.
        DemandCase{"EscBeforeByte", 100, {{7, {kAck}}}, {{0x1B, 7}}, -1, 37, 7}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ModeRequest, AckLeftFromBeforeIsFlushed) {
  vh.unit().rs.ACKTIME = 30;
  vh->deliver(0x81);
  EXPECT_EQ(demand(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 18);
}

// With TXTIME 1 the tick sends 0xD6 on every tick, for both requests; the loop sends nothing.
TEST_F(ModeRequest, TxtimeOneLeavesSendingToTheTick) {
  vh.unit().rs.TXTIME = 1;
  vh->press(0x1B, 5);
  EXPECT_EQ(demand(vh.unit()), -1);
  EXPECT_EQ(vh->wire, Bytes(5, 0xD6));
  EXPECT_EQ(peer.byte_ticks, (std::vector<std::uint64_t>{1, 2, 3, 4, 5}));
  expect_line_left_idle();

  vh->wire.clear();
  vh->press(0x1B, vh->now + 4);
  demand3(vh.unit());
  EXPECT_EQ(vh->wire, Bytes(4, 0xD6));
  expect_line_left_idle();
}

TEST_F(ModeRequest, Demand3SendsD9AndDropsEverythingUntilEsc) {
  vh.unit().rs.TXTIME = 10;
  vh.unit().rs.ERR = 0;
  peer.at_tick(12, {0x81, 0x55});
  vh->press(0x1B, 35);
  demand3(vh.unit());
  EXPECT_EQ(vh->wire, (Bytes{0xD9, 0xD9, 0xD9}));
  EXPECT_EQ(vh->now, 35u);
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
  EXPECT_EQ(vh.unit().rs.ERR, 0);
  EXPECT_EQ(vh->screen, "\a");
  expect_line_left_idle();
}

// Without keys to come there will never be an ESC: the request ends instead of running on.
TEST_F(ModeRequest, Demand3EndsWhenKeysHaveEnded) {
  demand3(vh.unit());
  EXPECT_TRUE(vh->wire.empty());
  expect_line_left_idle();
}

}  // namespace
}  // namespace tuflash
