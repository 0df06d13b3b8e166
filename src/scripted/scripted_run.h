// --run ITEMS: the listed start-menu items run one after another as the menu would run
// them, without the menu and without an operator. Every prompt is left at once (Enter at
// the file-name inputs, so the parameter file's names are used) and none stands on the
// screen, item 1 sends its mode requests for ACKTIME ticks, the line is let go quiet after
// a mode request as the operator's pause would, and the first item that fails ends the
// run; items 2 and 6 fail when the T/U's Full Check-Sum is not the parameter file's. When
// standard input is a terminal, ESC still stops the item that runs and Ctrl-C ends the run
// as SIGINT does; otherwise standard input is never read. The outcome is an exit status a script
// can trust, the failed item and its message on standard error, a line in the report, and events
// for a parent that runs several units at once (see UnitEvent below).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_wrapper.h"
#include "protocol/unit.h"

namespace tuflash {

// Exit statuses of a run of items (beside those of startup.h).
inline constexpr int kExitItemFailed = 7;     // an item failed (on at least one unit)
inline constexpr int kExitStopped = 8;        // the operator pressed ESC during an item
inline constexpr int kExitInterrupted = 130;  // SIGINT (Ctrl-C) during the run

// "3,5,4": start-menu items 1 to 7, separated by commas. False with the reason.
bool parse_run_items(std::string_view text, std::vector<int>* items, std::string* error);
std::string items_text(const std::vector<int>& items);

// How a run of items ended, for whoever keeps a record of it.
struct RunOutcome {
  int status = 0;        // the exit status
  int failed_item = 0;   // 0 when none failed
  int message_code = 0;  // the failed item's message
  std::string result;    // "ok", "failed", "stopped", "interrupted"
  std::string reason;    // the failure's text on one line, as standard error gives it
};

struct ScriptedRunSettings {
  std::vector<int> items;
  bool keys_from_terminal = false;  // standard input is a terminal: ESC stops an item
  // Raised by the SIGINT handler; the item that runs stops as with ESC. Not owned.
  const std::atomic<bool>* interrupted = nullptr;
  std::string report;  // "": no report line for the run
  std::string device;  // what the report line names as the line
  // The line's adapter in a few words, for the report ("": nothing known of it).
  std::string adapter;
  int events_fd = -1;  // -1: no events
  // Item 5 builds only from HEX files that pass the check (parameter_check.h); --no-check
  // leaves it to build from whatever they hold.
  bool check_hex = true;
  // Told how the run ended, after its report line and before its end event (so that a
  // parent that reads the event finds what this wrote). May change the status (a record
  // that could not be kept). Empty: nobody.
  std::function<void(Unit&, const RunOutcome&, int* status)> on_end;
  // Before the first item, the parameter file read: 0 to go on, else no item runs and the
  // run ends with that status (a unit refused before it was touched, told on standard
  // error); on_end is then not told. Empty: go on.
  std::function<int(Unit&)> on_start;
  // Around each item: `begin` true before it runs, false after.
  std::function<void(Unit&, int item, bool begin)> on_item;
  // The unit's serial number for the run's report line ("" none). Not owned.
  const std::string* serial_number = nullptr;
  // Before the items: item 3 again and again until a T/U answers (a station's slot waiting
  // for its next unit); with new_unit, first until the T/U on the line has been switched
  // off (silent to the mode requests for kSwitchedOffTicks), then on.
  bool wait_for_unit = false;
  bool new_unit = false;
  // Raised when the parent passes ESC on; the item that runs stops as with ESC. Not owned.
  const std::atomic<bool>* escaped = nullptr;
  // Raised, and never lowered, by whatever raises `interrupted` or `escaped`, after it: the
  // host's key_alarm() for item 5 (Host). nullptr: none, every key test asks. Not owned.
  const std::atomic<bool>* alarm = nullptr;
};

// How long a T/U that no longer answers mode requests has to stay silent to count as
// switched off: 1 s in ticks of 1.03 ms.
inline constexpr std::uint32_t kSwitchedOffTicks = 971;

// The host a run without an operator installs in front of the host main picked: key input
// only from a terminal (and then only for ESC, and Ctrl-C, which the terminal's raw mode
// hands over as a key), ESC after ACKTIME ticks of item 1, ESC on SIGINT, no line input.
// The line and its losses are the inner host's; this one keeps what the item that runs met
// of them.
class ScriptedRunHost final : public HostWrapper {
 public:
  ScriptedRunHost(Host& inner, const ScriptedRunSettings& settings)
      : HostWrapper(inner), settings_(settings) {}

  // The item now running on `unit` (which this host is the host of), 0 between items.
  void set_item(int item, const Unit* unit = nullptr);
  bool esc_typed() const { return esc_typed_; }
  // The item found its line lost, and the host's line for the operator that it showed.
  bool line_was_lost() const { return line_was_lost_; }
  const std::string& notice() const { return notice_; }
  // SIGINT, or Ctrl-C typed on the terminal.
  bool interrupted() override {
    return ctrl_c_typed_ || (settings_.interrupted != nullptr && settings_.interrupted->load());
  }
  // Called in every wait of an item: the run's progress for the events.
  void set_waiting_hook(std::function<void()> hook) { waiting_hook_ = std::move(hook); }

  void idle(std::uint32_t quiet_ticks, bool watch_keys) override;
  bool kbhit() override;
  int getch() override;
  bool keys_ended() override { return false; }  // only ESC (or its stand-ins) ends a wait
  const std::atomic<bool>* key_alarm() override;
  int line_getc() override { throw InputEnded{}; }  // no prompt reads a line in such a run
  bool line_lost() override;
  std::string take_notice() override;

 private:
  bool mode_requests_done() const;
  bool escaped() const { return settings_.escaped != nullptr && settings_.escaped->load(); }
  // In a wait that looks at no key: takes what was typed, so that Ctrl-C ends the wait; an
  // ESC is held for the next look at the keys, other keys are dropped as that look would.
  void take_typed_keys();
  const ScriptedRunSettings& settings_;
  int item_ = 0;
  const Unit* unit_ = nullptr;  // while an item runs
  bool esc_typed_ = false;
  bool esc_held_ = false;
  bool ctrl_c_typed_ = false;
  bool line_was_lost_ = false;
  std::string notice_;
  std::function<void()> waiting_hook_;
};

// Runs the items on `unit`, whose host is `host`; returns the exit status. The line is open.
int run_items(Unit& unit, const ScriptedRunSettings& settings, ScriptedRunHost& host);

// The events a worker writes for the parent that runs several units, one line each:
//   item N              item N begins
//   entry K TOTAL       the writer run's area walk begins entry K of TOTAL
//   waiting             mode requests go out until a T/U answers
//   switch-off          mode requests go out until the T/U has been switched off
//   erase               an erase entry runs
//   write PERCENT       the writer run has sent PERCENT of the bytes it writes
//   serial NUMBER SUM   the unit got serial number NUMBER; SUM (hex) is the Full Check-Sum
//                       its own image gives (told again before the end, once that is known)
//   end STATUS ITEM CODE FULLCHK [REASON]
//                       the run ended with exit STATUS; ITEM failed with message CODE
//                       (0 0 when none failed); FULLCHK the T/U's Full Check-Sum (hex);
//                       REASON the failure's text as standard error gives it
struct UnitEvent {
  enum Kind {
    kNone,
    kItem,
    kEntry,
    kEnd,
    kWaiting,
    kSwitchOff,
    kErase,
    kWrite,
    kSerial
  } kind = kNone;
  int a = 0, b = 0, c = 0;  // item | entry, total | status, item, code | percent
  std::uint32_t full_check_sum = 0;
  std::string reason;                    // end: the failure's text ("" when none failed)
  std::string serial_number;             // serial
  std::uint32_t expected_check_sum = 0;  // serial: the Full Check-Sum the unit's image gives
};
UnitEvent parse_unit_event(std::string_view line);

}  // namespace tuflash
