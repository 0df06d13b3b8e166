// The tick body, its counters and the time-out convention, on the virtual host (one tick
// per idle()).
#include "serial/tick.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "protocol/unit.h"
#include "serial/serial.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

void ticks(VirtualHost& vh, int n) {
  for (int i = 0; i < n; ++i) vh.idle();
}

TEST(Tick, CountersAdvanceOnlyWhileTheTickRuns) {
  VirtualHostScope vh;
  ticks(*vh, 3);
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
  timer_start(vh.unit().link);
  ticks(*vh, 5);
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 5u);
  EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 5u);
  vh.unit().link.cnt30sec = 0;  // the mode requests clear it while the tick runs
  ticks(*vh, 2);
  timer_stop(vh.unit().link);
  ticks(*vh, 4);
  EXPECT_EQ(vh.unit().link.cnt30sec.load(),
            2u);  // kept after the stop until the caller clears it
  EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 7u);
  timer_stop(vh.unit().link);  // harmless when stopped
  EXPECT_FALSE(vh->tick_on());
  EXPECT_EQ(vh->tick_starts, 1);
}

TEST(Tick, CountersWrapAtTwoToThe32) {
  VirtualHostScope vh;
  vh.unit().link.cnt30sec = 0xFFFFFFFFu;
  vh.unit().link.cnt30sec2 = 0xFFFFFFFEu;
  timer_start(vh.unit().link);
  ticks(*vh, 1);
  timer_stop(vh.unit().link);
  EXPECT_EQ(vh.unit().link.cnt30sec.load(), 0u);
  EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 0xFFFFFFFFu);
}

TEST(Tick, ModeRequestOnEveryTickWhileDefIsZero) {
  VirtualHostScope vh;
  timer_start(vh.unit().link);
  ticks(*vh, 2);
  EXPECT_TRUE(vh->wire.empty());  // DEF 1: the tick sends nothing
  vh.unit().link.DEF = 0;
  ticks(*vh, 4);
  EXPECT_EQ(vh->wire, std::vector<std::uint8_t>(4, kTickModeRequest));
  vh.unit().link.DEF = 1;
  ticks(*vh, 3);
  timer_stop(vh.unit().link);
  EXPECT_EQ(vh->wire.size(), 4u);
}

TEST(Tick, ModeRequestHeldByCarrierChangeGoesOutWithTheNext) {
  VirtualHostScope vh;
  vh.unit().link.DEF = 0;
  timer_start(vh.unit().link);
  vh->change_dcd();
  ticks(*vh, 1);
  EXPECT_TRUE(vh->wire.empty());
  ticks(*vh, 1);
  timer_stop(vh.unit().link);
  EXPECT_EQ(vh->wire, std::vector<std::uint8_t>(2, kTickModeRequest));
}

TEST(TimeOut, CounterGreaterThanSettingAndIntervalReached) {
  struct Case {
    std::uint32_t counter;
    std::int32_t setting;
    bool timed_out;
    bool interval;
  };
  const Case cases[] = {
      {0, 0, false, true},  // TXDELY 0: the wait ends at once
      {5, 5, false, true},  // ACKTIME 5: not yet at 5
      {6, 5, true, true},   // the first test at 6 times out
      {9, 10, false, false},
      {10, 10, false, true},
      {600001, 600000, true, true},
      // Both sides are signed 32-bit: a counter past 2^31 reads as negative.
      {0x80000000u, 5, false, false},
      {0xFFFFFFFFu, -2, true, true},
  };
  for (const Case& c : cases) {
    std::atomic<std::uint32_t> counter{c.counter};
    EXPECT_EQ(timed_out(counter, c.setting), c.timed_out) << c.counter << " " << c.setting;
    EXPECT_EQ(interval_reached(counter, c.setting), c.interval) << c.counter << " " << c.setting;
  }
}

TEST(TimeOut, AckTimeFiveExpiresAfterSixTicks) {
  VirtualHostScope vh;
  vh.unit().link.cnt30sec2 = 0;
  timer_start(vh.unit().link);
  int looks = 0;
  while (!timed_out(vh.unit().link.cnt30sec2, 5)) {
    ++looks;
    vh->idle();
  }
  timer_stop(vh.unit().link);
  EXPECT_EQ(looks, 6);
  EXPECT_EQ(vh.unit().link.cnt30sec2.load(), 6u);
}

// The hint a waiting loop hands to idle(): exactly the ticks until its test first holds.
TEST(TimeOut, TicksUntilATestCanHoldMatchTheTests) {
  struct Case {
    std::uint32_t counter;
    std::int32_t setting;
  };
  for (const Case c : {Case{0, 5}, Case{5, 5}, Case{6, 5}, Case{0, 0}, Case{0, 600000},
                       Case{10, 10}, Case{0xFFFFFFFF, 3}, Case{0, 1800000}}) {
    std::atomic<std::uint32_t> counter{c.counter};
    const std::uint32_t to_timeout = ticks_to_timeout(counter, c.setting);
    const std::uint32_t to_interval = ticks_to_interval(counter, c.setting);
    // The test holds after that many ticks and, when more than one, not a tick earlier.
    counter = c.counter + to_timeout;
    EXPECT_TRUE(timed_out(counter, c.setting)) << c.counter << " " << c.setting;
    counter = c.counter + to_timeout - 1;
    if (to_timeout > 1) {
      EXPECT_FALSE(timed_out(counter, c.setting));
    }
    counter = c.counter + to_interval;
    EXPECT_TRUE(interval_reached(counter, c.setting)) << c.counter << " " << c.setting;
    counter = c.counter + to_interval - 1;
    if (to_interval > 1) {
      EXPECT_FALSE(interval_reached(counter, c.setting));
    }
  }
}

}  // namespace
}  // namespace tuflash
