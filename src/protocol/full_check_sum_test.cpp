// The Full Check-Sum exchanges: frames, the sum ORed into FULLCHK, and their failures.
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

class FullCheckSum : public ::testing::Test {
 protected:
  FullCheckSum() {
    set_defaults(vh.unit().rs);
    vh.unit().rs.CHKTIME = 100;
    code_count(vh.unit().rs, 72) = 1;
    vh.unit().rs.FULLCHKSUM = 0xA5000001;
  }
  VirtualHostScope vh;
  ScriptedPeer peer{*vh};
};

TEST_F(FullCheckSum, RequestTakesTheSumFirstByteHighest) {
  peer.after_byte(1, {0x86, 0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(chkreq(vh.unit()), 0);
  EXPECT_EQ(vh->wire, Bytes{0x86});
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), 0x12345678u);
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
}

// The caller clears FULLCHK; the exchange only ORs into it.
TEST_F(FullCheckSum, SumIsOredIntoFullchk) {
  vh.unit().rs.FULLCHK = static_cast<std::int32_t>(0x80000001u);
  peer.after_byte(1, {0x86, 0x12, 0x34, 0x56, 0x78});
  EXPECT_EQ(chkreq(vh.unit()), 0);
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), 0x92345679u);
}

// The T/U compares; the PC succeeds on any sum it gets back.
TEST_F(FullCheckSum, ComparisonSendsTheExpectedSum) {
  peer.after_byte(5, {0x86, 0xDE, 0xAD, 0xBE, 0xEF});
  EXPECT_EQ(chkcmpr(vh.unit()), 0);
  EXPECT_EQ(vh->wire, (Bytes{0x89, 0xA5, 0x00, 0x00, 0x01}));
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), 0xDEADBEEFu);
}

TEST_F(FullCheckSum, ComparisonWithoutAnExpectedSumSendsNothing) {
  code_count(vh.unit().rs, 72) = 0;
  vh->deliver(0x86);
  EXPECT_EQ(chkcmpr(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 53);
  EXPECT_TRUE(vh->wire.empty());
  EXPECT_EQ(vh->tick_starts, 0);
  EXPECT_EQ(rxcheck(vh.unit().link), 0);  // the initial flush was made all the same
}

struct CheckCase {
  const char* name;
  std::vector<std::pair<std::uint64_t, Bytes>> replies;  // tick (0: after the frame), bytes
  std::vector<std::pair<int, std::uint64_t>> keys;
  int result;
  std::int16_t err_request;  // chkreq
  std::int16_t err_compare;  // chkcmpr
  std::uint32_t fullchk;
  bool ring_empty;
  std::uint64_t ends_at;
};

class CheckReplies : public FullCheckSum, public ::testing::WithParamInterface<CheckCase> {
 protected:
  void run(bool compare) {
    const CheckCase& c = GetParam();
    for (const auto& [tick, bytes] : c.replies) {
      if (tick == 0) {
        peer.after_byte(compare ? 5 : 1, bytes);
      } else {
        peer.at_tick(tick, bytes);
      }
    }
    for (const auto& [key, tick] : c.keys) vh->press(key, tick);
    EXPECT_EQ(compare ? chkcmpr(vh.unit()) : chkreq(vh.unit()), c.result);
    if (c.result != 0) {
      EXPECT_EQ(vh.unit().rs.ERR, compare ? c.err_compare : c.err_request);
    }
    EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), c.fullchk);
    EXPECT_EQ(rxcheck(vh.unit().link) == 0, c.ring_empty);
    EXPECT_EQ(vh->now, c.ends_at);
    EXPECT_FALSE(vh->tick_on());
  }
};

TEST_P(CheckReplies, Request) { run(false); }
TEST_P(CheckReplies, Comparison) { run(true); }

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckReplies,
    ::testing::Values(
        CheckCase{"OtherFirstByte", {{0, {0x84, 0x12}}}, {}, -1, 20, 20, 0, true, 0},
        CheckCase{"NoReply", {}, {}, -1, 35, 35, 0, true, 101},
        // CHKTIME counts from the request; the bytes that came stay in FULLCHK.
        CheckCase{
            "TwoSumBytesOnly", {{60, {0x86, 0x12, 0x34}}}, {}, -1, 35, 35, 0x12340000, true, 101},
        CheckCase{"SumBytesSpreadOverTicks",
                  {{10, {0x86}}, {20, {0x12}}, {30, {0x34, 0x56}}, {40, {0x78}}},
                  {},
                  0,
                  0,
                  0,
                  0x12345678,
                  true,
                  40},
        CheckCase{"EscBeforeTheReply", {{5, {0x86}}}, {{0x1B, 5}}, -1, 39, 54, 0, false, 5},
        CheckCase{"EscAmongTheSumBytes", {{3, {0x86}}}, {{0x1B, 5}}, -1, 39, 54, 0, true, 5},
        // The time-out and the key are tested in the very pass that took a sum byte.
        CheckCase{"EscRightAfterASumByte",
                  {{3, {0x86}}, {4, {0x12, 0x34, 0x56, 0x78}}},
                  {{0x1B, 4}},
                  -1,
                  39,
                  54,
                  0x12000000,
                  false,
                  4},
        CheckCase{"TimeOutRightAfterASumByte",
                  {{101, {0x86, 0x12, 0x34, 0x56, 0x78}}},
                  {},
                  -1,
                  35,
                  35,
                  0x12000000,
                  false,
                  101},
        // The last byte ends the exchange before the tests that would fail it.
        CheckCase{"LastByteBeforeTimeOut",
                  {{100, {0x86, 0x12, 0x34, 0x56}}, {101, {0x78}}},
                  {},
                  0,
                  0,
                  0,
                  0x12345678,
                  true,
                  101}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuflash
