// --run ITEMS: the listed start-menu items run one after another as the menu would run
// them, without the menu and without an operator. Every prompt is left at once (Enter at
// the file-name inputs, so the parameter file's names are used), item 1 sends its mode
// requests for ACKTIME ticks, and the first item that fails ends the run. When standard
// input is a terminal, ESC still stops the item that runs; otherwise standard input is
// never read. The outcome is an exit status a script can trust, the failed item and its
// message on standard error, a line in the report, and events for a parent that runs
// several units at once (see unit_events below).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"

namespace tuflash {

// Exit statuses of a run of items (beside those of startup.h).
inline constexpr int kExitItemFailed = 7;     // an item failed (on at least one unit)
inline constexpr int kExitStopped = 8;        // the operator pressed ESC during an item
inline constexpr int kExitInterrupted = 130;  // SIGINT (Ctrl-C) during the run

// "3,5,4": start-menu items 1 to 7, separated by commas. False with the reason.
bool parse_run_items(std::string_view text, std::vector<int>* items, std::string* error);
std::string items_text(const std::vector<int>& items);

struct ScriptedRunSettings {
  std::vector<int> items;
  bool keys_from_terminal = false;  // standard input is a terminal: ESC stops an item
  // Raised by the SIGINT handler; the item that runs stops as with ESC. Not owned.
  const std::atomic<bool>* interrupted = nullptr;
  std::string report;  // "": no report line for the run
  std::string device;  // what the report line names as the line
  int events_fd = -1;  // -1: no events
};

// The host a run without an operator installs in front of the host main picked: key input
// only from a terminal (and then only for ESC), ESC after ACKTIME ticks of item 1, ESC on
// SIGINT, no line input.
class ScriptedRunHost final : public Host {
 public:
  ScriptedRunHost(Host& inner, const ScriptedRunSettings& settings)
      : inner_(inner), settings_(settings) {}

  void set_item(int item) { item_ = item; }
  bool esc_typed() const { return esc_typed_; }
  bool interrupted() const {
    return settings_.interrupted != nullptr && settings_.interrupted->load();
  }

  void line_open(const LineSettings& settings) override { inner_.line_open(settings); }
  void line_put(std::uint8_t byte) override { inner_.line_put(byte); }
  void line_flush() override { inner_.line_flush(); }
  std::size_t line_unsent() override { return inner_.line_unsent(); }
  bool line_dcd_changed() override { return inner_.line_dcd_changed(); }
  void line_close() override { inner_.line_close(); }
  void tick_run(bool on) override { inner_.tick_run(on); }
  void idle(std::uint32_t quiet_ticks, bool watch_keys) override;
  bool kbhit() override;
  int getch() override;
  bool keys_ended() override { return false; }      // only ESC (or its stand-ins) ends a wait
  int line_getc() override { throw InputEnded{}; }  // no prompt reads a line in such a run
  void out(std::string_view text) override { inner_.out(text); }
  void clear_screen() override { inner_.clear_screen(); }
  void hide_cursor() override { inner_.hide_cursor(); }
  void show_cursor() override { inner_.show_cursor(); }
  void colour15() override { inner_.colour15(); }

 private:
  bool mode_requests_done() const;
  Host& inner_;
  const ScriptedRunSettings& settings_;
  int item_ = 0;
  bool esc_typed_ = false;
};

// Runs the items with `host` installed; returns the exit status. The line is open.
int run_items(const ScriptedRunSettings& settings, ScriptedRunHost& host);

// The events a worker writes for the parent that runs several units, one line each:
//   item N              item N begins
//   entry K TOTAL       the writer run's area walk begins entry K of TOTAL
//   end STATUS ITEM CODE FULLCHK
//                       the run ended with exit STATUS; ITEM failed with message CODE
//                       (0 0 when none failed); FULLCHK the T/U's Full Check-Sum (hex)
struct UnitEvent {
  enum Kind { kNone, kItem, kEntry, kEnd } kind = kNone;
  int a = 0, b = 0, c = 0;  // item | entry, total | status, item, code
  std::uint32_t full_check_sum = 0;
};
UnitEvent parse_unit_event(std::string_view line);

}  // namespace tuflash
