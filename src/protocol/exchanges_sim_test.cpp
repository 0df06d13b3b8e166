// The exchanges one after another against the simulated T/U, as a Flash Memory Writer run
// drives them: what the T/U ends up holding is what the Write-Data file says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/sim_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// Follows the order of a whole run: mode request, opening designation, the entries in turn, then
// the Full Check-Sum. The checks afterwards compare the frames sent, the run state and the
// simulated flash with the file.
TEST(ExchangesWithTheSimulatedUnit, WriteRunLeavesTheImageInFlash) {
  ScratchDir dir;
  VirtualHostScope vh;
  set_defaults(vh.unit().rs);
  std::string image(0x4000, '\0');
  // The low byte of a * 13 alone repeats every 256 bytes, so a block stored at the wrong address
  // could still match. The a >> 9 term sets the blocks apart: 0x1000 gives 0x08, 0x1800 gives
  // 0x0C.
  for (std::size_t a = 0; a < image.size(); ++a) image[a] = static_cast<char>(a * 13 + (a >> 9));
  ScratchDir::write("CHAR", image);
  sim::SimPeer tu(*vh);

  vh.unit().rs.SCW_ADR[0] = tg_cw{1, 5, 0, 0};            // 2048-byte blocks
  vh.unit().rs.SCW_ADR[1] = tg_cw{2, 0x1000, 1, 0};       // one 4096-byte erase unit
  // The end address is not itself written: 0x2800 - 0x1000 is 0x1800, which is 6144 bytes.
  vh.unit().rs.SCW_ADR[2] = tg_cw{3, 0x1000, 0x2800, 0};  // three blocks of 2048 bytes

  EXPECT_EQ(demand(vh.unit()), 0);
  // While SCTFLG is 1, sectreq sends code 3 whatever the entry says. It must be back at 0 before
  // the loop, or entry 0 would not send its own code 5.
  vh.unit().rs.SCTFLG = 1;
  ASSERT_EQ(sectreq(vh.unit()), 0);
  vh.unit().rs.SCTFLG = 0;
  // The exchanges find their entry through SCW_CNT, so the loop counts in the run state itself.
  for (vh.unit().rs.SCW_CNT = 0; vh.unit().rs.SCW_CNT < 3; ++vh.unit().rs.SCW_CNT) {
    const int result = vh.unit().rs.SCW_ADR[vh.unit().rs.SCW_CNT].cw_scw == 1   ? sectreq(vh.unit())
                       : vh.unit().rs.SCW_ADR[vh.unit().rs.SCW_CNT].cw_scw == 2 ? clrreq(vh.unit())
                                                                                : sndb(vh.unit());
    ASSERT_EQ(result, 0) << "entry " << int(vh.unit().rs.SCW_CNT) << " message "
                         << vh.unit().rs.ERR;
  }
  // chkreq ORs the sum in, so a bit left over from before would survive and spoil the comparison
  // with full_sum() below.
  vh.unit().rs.FULLCHK = 0;
  ASSERT_EQ(chkreq(vh.unit()), 0);

  // On the line: the opening code 3, then the entry's code 5, and blocks of 2048 bytes.
  std::vector<std::vector<std::uint8_t>> designations;
  std::vector<std::size_t> block_frames;
  for (const sim::Frame& f : tu.frames()) {
    if (f.kind == 0x82) designations.push_back(f.bytes);
    if (f.kind == 0x83) block_frames.push_back(f.bytes.size());
  }
  EXPECT_EQ(designations, (std::vector<std::vector<std::uint8_t>>{{0x82, 0x03}, {0x82, 0x05}}));
  EXPECT_EQ(block_frames, (std::vector<std::size_t>(3, 4 + 2048)));
  // txaddr ends just past the last block: 0x1000 + 3 * 0x800.
  EXPECT_EQ(vh.unit().rs.txaddr, 0x2800);
  std::uint32_t area_sum = 0;
  for (std::uint32_t a = 0x1000; a < 0x2800; ++a) {
    ASSERT_EQ(tu.flash().at(a), static_cast<std::uint8_t>(image[a])) << std::hex << a;
    // Plain char may be signed; without the cast a byte such as 0xF0 could be added as -16.
    area_sum += static_cast<std::uint8_t>(image[a]);
  }
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.SCW_ADR[2].cw_chk), area_sum);
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.FULLCHK), tu.flash().full_sum());
}

TEST(ExchangesWithTheSimulatedUnit, SumMismatchIsACheckSumError) {
  ScratchDir dir;
  VirtualHostScope vh;
  set_defaults(vh.unit().rs);
  ScratchDir::write("CHAR", std::string(0x1000, '\x11'));
  sim::SimConfig config;
  config.faults.push_back({0x84, 1, {0x83, 0x03}});
  sim::SimPeer tu(*vh, config);
  vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x3FF, 0};
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 11);
  // txaddr stands past the whole range 0 to 0x3FF, so the data had gone out before the error ended
  // the exchange.
  EXPECT_EQ(vh.unit().rs.txaddr, 0x400);
}

// Defaults, the given time-out for the sector size, the erase and the Full Check-Sum, an
// erase entry for clrreq, the opening designation for sectreq and code 72 for chkcmpr.
void ready_for_any_exchange(RunState& rs, std::int32_t time_out) {
  // Comes first, since it would otherwise overwrite the values set below.
  set_defaults(rs);
  rs.SECTTIME = time_out;
  rs.CLRTIME = time_out;
  rs.CHKTIME = time_out;
  rs.SCTFLG = 1;
  rs.SCW_ADR[0] = tg_cw{2, 0x1000, 1, 0};
  // With a count of 0, chkcmpr gives up before it sends anything, and no time-out or fault would
  // be reached.
  code_count(rs, 72) = 1;
}

// The simulated T/U's faults, each met by the exchange it is aimed at: the message code the
// operator would see.
struct FaultCase {
  const char* name;
  void (*configure)(sim::SimConfig&);
  int (*exchange)(Unit&);
  int result;
  // Compared only when result is not 0, so the cases that succeed just put 0 here.
  std::int16_t err;
};

class SimulatedFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(SimulatedFaults, EndTheExchangeWithItsMessage) {
  const FaultCase& c = GetParam();
  VirtualHostScope vh;
  ready_for_any_exchange(vh.unit().rs, 200);
  // demand waits on ACKTIME, which ready_for_any_exchange leaves at its default.
  vh.unit().rs.ACKTIME = 200;
  sim::SimConfig config;
  // The faults must be in config before the peer is built from it.
  c.configure(config);
  sim::SimPeer tu(*vh, config);
  EXPECT_EQ(c.exchange(vh.unit()), c.result);
  if (c.result != 0) {
    EXPECT_EQ(vh.unit().rs.ERR, c.err);
  }
  // Holds for success and failure alike: an exchange that returned with the tick running would
  // disturb the next one.
  EXPECT_FALSE(vh->tick_on());
}

// The two delay cases lie on either side of the time-out of 200 ticks: a reply after 150 is
// accepted, one after 250 comes too late. A dropped line gives the erase the same message 33 as
// its time-out.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedFaults,
    ::testing::Values(
        FaultCase{"HealthyAck", [](sim::SimConfig&) {}, demand, 0, 0},
        FaultCase{"SilentAck", [](sim::SimConfig& s) { s.silent = true; }, demand, -1, 18},
        FaultCase{"WrongEcho", [](sim::SimConfig& s) { s.wrong_echo = true; }, sectreq, -1, 28},
        FaultCase{"SilentDesignation", [](sim::SimConfig& s) { s.silent = true; }, sectreq, -1, 32},
        FaultCase{"EraseErrorEleven",
                  [](sim::SimConfig& s) {
                    // The byte after 0x88 chooses the message: 0x0B ends the erase with 47, 0x01
                    // in the next case with 20.
                    s.faults.push_back({0x85, 0, {0x88, 0x0B}});
                  },
                  clrreq, -1, 47},
        FaultCase{"EraseErrorOne",
                  [](sim::SimConfig& s) {
                    s.faults.push_back({0x85, 0, {0x88, 0x01}});
                  },
                  clrreq, -1, 20},
        FaultCase{"LineDropsOnTheErase", [](sim::SimConfig& s) { s.drop_after_frames = 1; }, clrreq,
                  -1, 33},
        FaultCase{"SumCutShort",
                  [](sim::SimConfig& s) {
                    s.faults.push_back({0x86, 0, {}, 3});
                  },
                  chkreq, -1, 35},
        FaultCase{"DelayWithinTheTimeOut", [](sim::SimConfig& s) { s.reply_delay_ticks = 150; },
                  chkcmpr, 0, 0},
        FaultCase{"DelayPastTheTimeOut", [](sim::SimConfig& s) { s.reply_delay_ticks = 250; },
                  chkcmpr, -1, 35}),
    [](const auto& info) { return std::string(info.param.name); });

// A reply left in the ring from before an exchange is not taken as that exchange's reply.
struct StaleCase {
  const char* name;
  std::vector<std::uint8_t> stale;
  int (*exchange)(Unit&);
  std::int16_t err;
};

class StaleReplies : public ::testing::TestWithParam<StaleCase> {};

// No simulated T/U is attached, so the stale bytes are the only reply there could be. An exchange
// that failed to flush them would take them as its answer.
TEST_P(StaleReplies, AreFlushedAtTheStart) {
  const StaleCase& c = GetParam();
  VirtualHostScope vh;
  ready_for_any_exchange(vh.unit().rs, 20);
  vh->deliver(c.stale);
  EXPECT_EQ(c.exchange(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  // Stale sum bytes 1, 2, 3, 4 would have left 0x01020304 here.
  EXPECT_EQ(vh.unit().rs.FULLCHK, 0);
  // The time-out strikes once the count has passed 20, at tick 21; an earlier end would mean the
  // exchange did not wait its full time.
  EXPECT_EQ(vh->now, 21u);
}

// Each stale reply is of the kind its exchange waits for; 0x84 0x03, for instance, answers the
// opening code 3 that sectreq sends.
INSTANTIATE_TEST_SUITE_P(
    Cases, StaleReplies,
    ::testing::Values(StaleCase{"SectorSizeAck", {0x84, 0x03}, sectreq, 32},
                      StaleCase{"EraseCompletion", {0x85}, clrreq, 33},
                      StaleCase{"FullCheckSum", {0x86, 1, 2, 3, 4}, chkreq, 35},
                      StaleCase{"FullCheckSumBeforeComparison", {0x86, 1, 2, 3, 4}, chkcmpr, 35}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tuflash
