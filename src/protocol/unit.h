// One T/U on one line: its run state and its Link. The exchanges, the Check-Sum writer and
// the line set-up take the Unit they work on, so two units run side by side, each on its
// own host.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#include "serial/serial.h"
#include "settings/run_state.h"

namespace tuflash {

struct Unit;

// What watches a unit's run (--progress, --report, the bookkeeping of --run): the menu
// items that work with the T/U or the files, the area walk of a writer run entry by entry,
// and the messages shown, each with the unit it happens on (say/run_watch.h tells them).
class RunWatch {
 public:
  virtual ~RunWatch() = default;
  virtual void item_begin(Unit& /*unit*/, int /*item*/) {}  // start-menu items 2, 4, 5, 6 and 7
  virtual void item_end(Unit& /*unit*/, int /*item*/) {}
  // A writer run's area walk, after its opening designation.
  virtual void walk_begin(Unit& /*unit*/) {}
  virtual void entry_begin(Unit& /*unit*/, int /*index*/) {}  // SCW_ADR[index] is about to run
  virtual void entry_end(Unit& /*unit*/, int /*index*/, bool /*ok*/) {}
  virtual void walk_end(Unit& /*unit*/) {}
  virtual void message(Unit& /*unit*/, int /*code*/) {}  // crt(code) was called
};

struct Unit {
  // `host` must outlive the unit.
  explicit Unit(Host& host) : link(host) {}

  RunState rs;
  Link link;
  // The exchanges' line for the operator (a frame left half sent), until taken.
  std::string exchange_notice;
  // What watches this unit's run, in the order added; not owned.
  std::vector<RunWatch*> run_watches;
};

}  // namespace tuflash
