// The wait for a quiet line after a mode request, in virtual ticks.
#include "protocol/quiet_line.h"

#include <gtest/gtest.h>

#include "protocol/unit.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/scripted_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

struct QuietCase {
  const char* name;
  std::vector<std::uint64_t> byte_ticks;  // a late ACK at each
  std::uint64_t interrupt_at;             // UINT64_MAX: never
  bool quiet;
  std::uint64_t ends_at;
};

class QuietLine : public ::testing::TestWithParam<QuietCase> {
 protected:
  QuietLine() { set_defaults(vh.unit().rs); }
  VirtualHostScope vh;
  ScriptedPeer peer{*vh};
};

TEST_P(QuietLine, DropsLateBytesUntilQuietOrTheLimit) {
  const QuietCase& c = GetParam();
  for (const std::uint64_t t : c.byte_ticks) peer.at_tick(t, {0x81});
  vh->interrupt(c.interrupt_at);
  EXPECT_EQ(await_quiet_line(vh.unit()), c.quiet);
  EXPECT_EQ(vh->now, c.ends_at);
  EXPECT_EQ(rxcheck(vh.unit().link), 0);  // every late byte dropped
  EXPECT_TRUE(vh->wire.empty());
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
  EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 0u);
}

std::vector<std::uint64_t> every_50_ticks(std::uint64_t last) {
  std::vector<std::uint64_t> ticks;
  for (std::uint64_t t = 50; t <= last; t += 50) ticks.push_back(t);
  return ticks;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, QuietLine,
    ::testing::Values(QuietCase{"AlreadyQuiet", {}, UINT64_MAX, true, 98},
                      // Five requests answered 50 ticks late: quiet 98 ticks after the last answer.
                      QuietCase{"LateAcks", {50, 60, 70, 80, 90}, UINT64_MAX, true, 188},
                      QuietCase{"ByteJustBeforeQuiet", {97}, UINT64_MAX, true, 195},
                      // A line that chatters: quiet just within the limit, or not at all.
                      QuietCase{"QuietJustBeforeTheLimit", every_50_ticks(850), UINT64_MAX, true,
                                948},
                      QuietCase{"NotQuietAtTheLimit", every_50_ticks(900), UINT64_MAX, false, 971},
                      QuietCase{"ChatterForEver", every_50_ticks(3000), UINT64_MAX, false, 971},
                      QuietCase{"Interrupted", {10, 20}, 30, false, 30}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(QuietLineLost, EndsAtOnceOnALostLine) {
  VirtualHostScope vh;
  vh->lose_line();
  EXPECT_FALSE(await_quiet_line(vh.unit()));
  EXPECT_EQ(vh->now, 0u);
}

}  // namespace
}  // namespace tuflash
