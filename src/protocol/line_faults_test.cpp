// A line that stalls or goes away, met by every exchange, on the virtual host with the
// simulated T/U: a lost line ends the exchange at once with what its time-out gives, a line
// that takes no bytes is waited for with ESC and the exchange's own time-out tested, and a
// line that comes back (or starts taking bytes again) works as before.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "sim/responder.h"
#include "testing/scratch_dir.h"
#include "testing/sim_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

constexpr std::int32_t kTimeOut = 100;  // every exchange's time-out, in ticks

int run_demand3(Unit& u) {
  demand3(u);
  return 0;
}

struct Exchange {
  const char* name;
  int (*run)(Unit&);
  std::int16_t time_out_message;  // 0: the exchange ends without a message (item 1)
  std::int16_t esc_message;
  std::size_t lose_after;  // bytes on the wire when the line goes away mid-exchange
  // What the operator is told the T/U holds part of when the line goes away there (none for
  // frames of one byte).
  const char* cut_frame;
};

const Exchange kExchanges[] = {
    {"ModeRequest", demand, 18, 37, 1, nullptr},
    {"ModeRequestWithoutAck", run_demand3, 0, 0, 1, nullptr},
    {"SectorSize", sectreq, 32, 38, 1, "a sector-size designation"},
    {"Erase", clrreq, 33, 38, 1, "an erase frame"},
    {"BlockWrite", sndb, 19, 38, 1000, "data block 000200"},  // inside the second of 128
    {"FullCheckSum", chkreq, 35, 39, 1, nullptr},
    {"FullCheckSumComparison", chkcmpr, 35, 54, 1, "a comparison request"},
};

enum class Fault {
  kLostBefore,     // gone before the exchange begins
  kLostDuring,     // gone once `lose_after` bytes are on the wire
  kLostAndBack,    // gone before, and plugged in again
  kStalledEsc,     // the far end stops reading; the operator presses ESC at tick 50
  kStalledLong,    // ... and never reads again
  kStalledAWhile,  // ... and reads again at tick 40
};

struct LineFault {
  const char* name;
  Fault fault;
};

const LineFault kFaults[] = {
    {"LostBefore", Fault::kLostBefore},      {"LostDuring", Fault::kLostDuring},
    {"LostAndBack", Fault::kLostAndBack},    {"StalledThenEsc", Fault::kStalledEsc},
    {"StalledForEver", Fault::kStalledLong}, {"StalledAWhile", Fault::kStalledAWhile},
};

class LineFaults : public ::testing::TestWithParam<std::tuple<Exchange, LineFault>> {
 protected:
  LineFaults() {
    set_defaults(vh.unit().rs);
    vh.unit().rs.ACKTIME = kTimeOut;
    vh.unit().rs.SECTTIME = kTimeOut;
    vh.unit().rs.CLRTIME = kTimeOut;
    vh.unit().rs.ENDTIME = kTimeOut;
    vh.unit().rs.CHKTIME = kTimeOut;
    vh.unit().rs.SCTFLG = 1;
    code_count(vh.unit().rs, 72) = 1;
    const Exchange& e = std::get<0>(GetParam());
    const bool block_write = e.run == sndb;
    vh.unit().rs.SCW_ADR[0] = block_write ? tg_cw{3, 0, 0xFFFF, 0} : tg_cw{2, 0x1000, 1, 0};
    if (block_write) ScratchDir::write("CHAR", std::string(0x10000, '\x5A'));
  }

  ScratchDir dir;
  VirtualHostScope vh;
  sim::SimPeer tu{*vh};
};

TEST_P(LineFaults, EndTheExchangeAsItsTimeOutOrEscWould) {
  const auto& [e, f] = GetParam();
  // What sending from the start would have put on the wire before the fault: the block
  // write stalls inside a block, which it then cuts only after the line has taken nothing
  // for the grace; the others stall before their first byte.
  const std::size_t stall_after = e.run == sndb ? e.lose_after : 0;
  const std::uint64_t grace = e.run == sndb ? kPartFrameGrace + 1 : 0;
  std::int16_t message = 0;  // expected: 0 for success
  std::uint64_t ticks_at_most = kTimeOut + 2;
  switch (f.fault) {
    case Fault::kLostBefore:
      vh->lose_line();
      message = e.time_out_message;
      ticks_at_most = 1;
      break;
    case Fault::kLostDuring:
      vh->lose_line(e.lose_after);
      message = e.time_out_message;
      ticks_at_most = vh.unit().rs.TXTIME + 1;  // the mode requests send their first byte at TXTIME
      break;
    case Fault::kLostAndBack:
      vh->lose_line(0, /*comes_back=*/true);
      break;
    case Fault::kStalledEsc:
      vh->stall_line(stall_after);
      vh->press(kEscKey, 50);
      message = e.esc_message;
      ticks_at_most = 51 + grace;
      break;
    case Fault::kStalledLong:
      vh->stall_line(stall_after);
      message = e.time_out_message;
      ticks_at_most += grace;
      break;
    case Fault::kStalledAWhile:
      vh->stall_line(stall_after, 40);
      break;
  }
  // Item 1 only ever ends by ESC (or a lost line); with a working line, press it late.
  if (e.time_out_message == 0 && message == 0) vh->press(kEscKey, 60);

  const int result = e.run(vh.unit());
  if (e.time_out_message != 0) {
    EXPECT_EQ(result, message == 0 ? 0 : -1);
    if (message != 0) {
      EXPECT_EQ(vh.unit().rs.ERR, message);
    }
  }
  EXPECT_LE(vh->now, ticks_at_most);
  EXPECT_FALSE(vh->tick_on());
  switch (f.fault) {
    case Fault::kLostBefore:
      EXPECT_TRUE(vh->wire.empty());
      break;
    case Fault::kLostAndBack:
      EXPECT_EQ(vh->reopens, 1);
      EXPECT_FALSE(vh->wire.empty());
      break;
    case Fault::kLostDuring:
      EXPECT_EQ(vh->wire.size(), e.lose_after);
      break;
    case Fault::kStalledEsc:
    case Fault::kStalledLong:
      EXPECT_EQ(vh->wire.size(), stall_after);
      break;
    case Fault::kStalledAWhile:
      break;
  }
  // Only a frame begun and never finished is told of: the line went away inside it, or took
  // nothing more.
  const bool cut =
      f.fault == Fault::kLostDuring ||
      (stall_after > 0 && (f.fault == Fault::kStalledEsc || f.fault == Fault::kStalledLong));
  const std::string notice = take_exchange_notice(vh.unit());
  if (cut && e.cut_frame != nullptr) {
    EXPECT_EQ(notice, std::string("tuflash: the T/U holds part of ") + e.cut_frame +
                          ": switch it off and on");
  } else {
    EXPECT_EQ(notice, "");
  }
  if (e.run == sndb && message != 0) {
    // The sum recorded is that of the data bytes that went out, every block's header left out.
    std::uint32_t data_sum = 0;
    for (std::size_t at = 0; at < vh->wire.size(); ++at) {
      if (at % (4 + 512) >= 4) data_sum += vh->wire[at];
    }
    EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.SCW_ADR[0].cw_chk), data_sum);
  }
}

// Every exchange with every fault, but the time-out with item 1, which has none.
std::vector<std::tuple<Exchange, LineFault>> all_cases() {
  std::vector<std::tuple<Exchange, LineFault>> cases;
  for (const Exchange& e : kExchanges) {
    for (const LineFault& f : kFaults) {
      if (e.time_out_message != 0 || f.fault != Fault::kStalledLong) cases.emplace_back(e, f);
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, LineFaults, ::testing::ValuesIn(all_cases()), [](const auto& info) {
  return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
});

}  // namespace
}  // namespace tuflash
