// What the host options (--progress, --report) watch of a run: the menu items that work
// with the T/U or the files, the area walk of a writer run entry by entry, and the
// messages shown, each with the unit it happens on. Messages (crt), the menu and the writer runs
// call the functions below at those points; they do nothing unless a watcher was added, so a run
// without the options is exactly as it always was.
#pragma once

#include "protocol/unit.h"

namespace tuflash {

class RunWatch {
 public:
  virtual ~RunWatch() = default;
  virtual void item_begin(Unit& /*unit*/, int /*item*/) {}  // start-menu items 2, 4, 5, 6 and 7
  virtual void item_end(Unit& /*unit*/, int /*item*/) {}
  virtual void walk_begin(Unit& /*unit*/) {
  }  // a writer run's area walk, after its opening designation
  virtual void entry_begin(Unit& /*unit*/, int /*index*/) {}  // SCW_ADR[index] is about to run
  virtual void entry_end(Unit& /*unit*/, int /*index*/, bool /*ok*/) {}
  virtual void walk_end(Unit& /*unit*/) {}
  virtual void message(Unit& /*unit*/, int /*code*/) {}  // crt(code) was called
};

// Watchers are not owned and must stay live until removed. Each thread has its own list:
// a watcher sees the run of the thread that added it.
void add_run_watch(RunWatch* watch);
void remove_run_watch(RunWatch* watch);

namespace watch {
void item_begin(Unit& unit, int item);
void item_end(Unit& unit, int item);
void walk_begin(Unit& unit);
void entry_begin(Unit& unit, int index);
void entry_end(Unit& unit, int index, bool ok);
void walk_end(Unit& unit);
void message(Unit& unit, int code);
}  // namespace watch

// Tells the watchers of an item its beginning and, on every way out, its end.
class WatchedItem {
 public:
  WatchedItem(Unit& unit, int item) : unit_(unit), item_(item) { watch::item_begin(unit, item); }
  ~WatchedItem() { watch::item_end(unit_, item_); }
  WatchedItem(const WatchedItem&) = delete;
  WatchedItem& operator=(const WatchedItem&) = delete;

 private:
  Unit& unit_;
  int item_;
};

}  // namespace tuflash
