// A run without an operator on the virtual host: the keys a terminal can still give (ESC,
// and Ctrl-C, which its raw mode hands over as a key), the waits that look at no key, and
// the quiet line between a mode request and the next item.
#include "scripted/scripted_run.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "screens/startup.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/sim_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

constexpr int kCtrlC = 0x03;

class ScriptedRun : public ::testing::Test {
 protected:
  ScriptedRun() {
    set_defaults(unit.rs);
    settings.keys_from_terminal = true;
  }

  VirtualHostScope vh;
  ScriptedRunSettings settings;
  ScriptedRunHost run_host{*vh, settings};
  Unit unit{run_host};
};

// The pause after an erase looks at no key; a Ctrl-C typed meanwhile still ends it at once,
// an ESC waits for the next look at the keys, other keys are dropped.
TEST(ScriptedRunPause, KeysTypedDuringTheErasePause) {
  const struct {
    const char* name;
    int key;
    int result;
    std::uint64_t ends_at;
    bool interrupted;
    bool esc_waiting;
  } cases[] = {
      {"Ctrl-C", kCtrlC, -1, 300, true, false},
      {"ESC", kEscKey, 0, 100000, false, true},
      {"other", 'x', 0, 100000, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope vh;
    ScriptedRunSettings settings;
    settings.keys_from_terminal = true;
    ScriptedRunHost run_host(*vh, settings);
    Unit unit(run_host);
    set_defaults(unit.rs);
    sim::SimPeer tu(*vh);
    unit.rs.TXDELY = 100000;
    unit.rs.SCW_ADR[0] = tg_cw{2, 0, 2, 0};
    vh->press(c.key, 300);
    EXPECT_EQ(clrreq(unit), c.result);
    EXPECT_EQ(vh->now, c.ends_at);
    EXPECT_EQ(run_host.interrupted(), c.interrupted);
    EXPECT_EQ(esc_pressed(run_host), c.esc_waiting || c.interrupted);
    EXPECT_EQ(run_host.esc_typed(), c.esc_waiting);
  }
}

// Item 5's key test looks at the alarm alone where nothing else can make kbhit() say yes:
// no terminal, and not item 1, which ends by itself; the flags raise it with them.
TEST(ScriptedRunKeys, TheAlarmStandsForKbhitOnlyWhereNothingElseCanAnswerYes) {
  const struct {
    const char* name;
    bool terminal;
    int item;
    bool alarm_given;
    bool alarm_used;
  } cases[] = {
      {"item 5, no terminal", false, 5, true, true},
      {"keys from a terminal", true, 5, true, false},
      {"item 1 ends by its own clock", false, 1, true, false},
      {"no alarm given", false, 5, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope vh;
    std::atomic<bool> interrupted{false};
    std::atomic<bool> escaped{false};
    std::atomic<bool> alarm{false};
    ScriptedRunSettings settings;
    settings.keys_from_terminal = c.terminal;
    settings.interrupted = &interrupted;
    settings.escaped = &escaped;
    if (c.alarm_given) settings.alarm = &alarm;
    ScriptedRunHost run_host(*vh, settings);
    Unit unit(run_host);
    set_defaults(unit.rs);
    run_host.set_item(c.item, &unit);
    EXPECT_EQ(run_host.key_alarm(), c.alarm_used ? &alarm : nullptr);
    if (!c.alarm_used) continue;
    EXPECT_FALSE(run_host.kbhit());
    // The parent's ESC, as its handler raises it: the alarm goes up and kbhit() says yes.
    escaped = true;
    alarm = true;
    EXPECT_TRUE(esc_pressed(run_host));
    // Taken, the ESC is not seen again; the alarm stays up, so every later test asks and
    // sees a SIGINT.
    EXPECT_EQ(run_host.key_alarm(), &alarm);
    EXPECT_FALSE(run_host.kbhit());
    interrupted = true;
    EXPECT_TRUE(run_host.kbhit());
  }
}

// Ctrl-C typed while an exchange looks at the keys stops it as ESC does, and the run ends
// as on SIGINT.
TEST_F(ScriptedRun, CtrlCTypedInAnExchangeInterruptsTheRun) {
  sim::SimConfig silent;
  silent.silent = true;
  sim::SimPeer tu(*vh, silent);
  vh->press(kCtrlC, 40);
  settings.items = {7, 6};
  EXPECT_EQ(run_items(unit, settings, run_host), kExitInterrupted);
  EXPECT_EQ(unit.rs.ERR, 39);  // item 7 stopped as by ESC; item 6 never ran
  EXPECT_EQ(vh->now, 40u);
}

// A T/U that answers every mode request 50 ticks late: the ACKs of the later requests
// arrive after the first one ended item 3. They are let go by before the next item, which
// would otherwise take one for its reply (message 20).
TEST_F(ScriptedRun, LateAcksDoNotReachTheNextItem) {
  sim::SimConfig late;
  late.reply_delay_ticks = 50;
  sim::SimPeer tu(*vh, late);
  settings.items = {3, 7};
  EXPECT_EQ(run_items(unit, settings, run_host), kExitEnd) << unit.rs.ERR;
  EXPECT_EQ(unit.rs.ERR, 0);
}

}  // namespace
}  // namespace tuflash
