// Sector-size designation: the frame, the code recorded in SECTOR, and every way the reply
// can end the exchange.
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

struct SectorCase {
  const char* name;
  std::uint8_t sctflg;
  std::int32_t entry_code;  // cw_adr1 of entry 0
  // Replies: at tick (0: right after the frame) these bytes.
  std::vector<std::pair<std::uint64_t, Bytes>> replies;
  std::vector<std::pair<int, std::uint64_t>> keys;  // key, tick
  int result;
  std::int16_t err;
  std::uint8_t code_sent;
  bool bytes_left;  // something the T/U sent is still unread (no receive flush)
  std::uint64_t ends_at;
};

class SectorSize : public ::testing::TestWithParam<SectorCase> {};

TEST_P(SectorSize, Exchange) {
  const SectorCase& c = GetParam();
  VirtualHostScope vh;
  set_defaults(vh.unit().rs);
  vh.unit().rs.SECTTIME = 50;
  vh.unit().rs.SCTFLG = c.sctflg;
  vh.unit().rs.SCW_ADR[0] = tg_cw{1, c.entry_code, 0, 0};
  ScriptedPeer peer(*vh);
  for (const auto& [tick, bytes] : c.replies) {
    if (tick == 0) {
      peer.after_byte(2, bytes);
    } else {
      peer.at_tick(tick, bytes);
    }
  }
  for (const auto& [key, tick] : c.keys) vh->press(key, tick);

  EXPECT_EQ(sectreq(vh.unit()), c.result);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(vh->wire, (Bytes{0x82, c.code_sent}));
  // The code is recorded whatever the T/U answers.
  EXPECT_EQ(vh.unit().rs.SECTOR, static_cast<std::int8_t>(c.code_sent));
  EXPECT_EQ(rxcheck(vh.unit().link) == 1, c.bytes_left);
  EXPECT_EQ(vh->now, c.ends_at);
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SectorSize,
    ::testing::Values(
        SectorCase{"InitialCodeThree", 1, 5, {{0, {0x84, 0x03, 0x55}}}, {}, 0, 0, 3, true, 0},
        SectorCase{"EntryCode", 0, 5, {{0, {0x84, 0x05}}}, {}, 0, 0, 5, false, 0},
        SectorCase{"LowByteOfTheEntry", 0, 0x104, {{0, {0x84, 0x04}}}, {}, 0, 0, 4, false, 0},
        SectorCase{"EchoDiffers", 1, 0, {{0, {0x84, 0x04, 0x55}}}, {}, -1, 28, 3, false, 0},
        SectorCase{"OtherFirstByte", 1, 0, {{0, {0x85, 0x03}}}, {}, -1, 20, 3, false, 0},
        SectorCase{"ZeroFirstByte", 1, 0, {{0, {0x00, 0x55}}}, {}, -1, 20, 3, false, 0},
        SectorCase{"NoReply", 1, 0, {}, {}, -1, 32, 3, false, 51},
        // SECTTIME counts from the request, not from the 0x84.
        SectorCase{"AckThenNoEcho", 1, 0, {{30, {0x84}}}, {}, -1, 32, 3, false, 51},
        SectorCase{"EchoAtTheLastTick", 1, 0, {{50, {0x84, 0x03}}}, {}, 0, 0, 3, false, 50},
        SectorCase{"EscFirst", 1, 0, {}, {{0x1B, 5}}, -1, 38, 3, false, 5},
        SectorCase{"OtherKeyIgnored", 1, 0, {{9, {0x84, 0x03}}}, {{'a', 5}}, 0, 0, 3, false, 9},
        SectorCase{
            "EscBeforeTheWaitingByte", 1, 0, {{5, {0x84, 0x03}}}, {{0x1B, 5}}, -1, 38, 3, true, 5},
        SectorCase{
            "EscWhileWaitingForTheEcho", 1, 0, {{3, {0x84}}}, {{0x1B, 5}}, -1, 38, 3, false, 5},
        // In the echo wait the byte is looked at before the key.
        SectorCase{
            "EchoBeforeEsc", 1, 0, {{3, {0x84}}, {5, {0x03}}}, {{0x1B, 5}}, 0, 0, 3, false, 5}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply that comes after the designation gave up stays unread until the next exchange,
// whose receive flush throws it away: its stale echo is not taken for the new one.
TEST(SectorSizeTimeOut, LateReplyIsFlushedByTheNextDesignation) {
  VirtualHostScope vh;
  set_defaults(vh.unit().rs);
  vh.unit().rs.SECTTIME = 50;
  vh.unit().rs.SCTFLG = 1;
  ScriptedPeer peer(*vh);
  peer.at_tick(60, {0x84, 0x04});
  peer.after_byte(4, {0x84, 0x03});
  EXPECT_EQ(sectreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 32);
  while (vh->now < 60) vh->idle();
  EXPECT_EQ(rxcheck(vh.unit().link), 1);
  EXPECT_EQ(sectreq(vh.unit()), 0);
  EXPECT_EQ(wire_from(*vh, 2), (Bytes{0x82, 0x03}));
  EXPECT_EQ(rxcheck(vh.unit().link), 0);
}

TEST(SectorSizeTimeOut, DefaultIsAThousandTicks) {
  VirtualHostScope vh;
  set_defaults(vh.unit().rs);
  vh.unit().rs.SCTFLG = 1;
  EXPECT_EQ(sectreq(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 32);
  EXPECT_EQ(vh->now, 1001u);
}

}  // namespace
}  // namespace tuflash
