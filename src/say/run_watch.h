// Telling a unit's watchers (RunWatch, protocol/unit.h) of its run. Messages (crt), the
// menu and the writer runs call the functions below at those points; they do nothing unless
// a watcher was added, so a run without the options is exactly as it always was.
#pragma once

#include <vector>

#include "protocol/unit.h"

namespace tuflash {

// Watchers are not owned and must stay live until removed; each sees the run of the unit
// it was added to.
void add_run_watch(Unit& unit, RunWatch* watch);
void remove_run_watch(Unit& unit, RunWatch* watch);

// Adds `watches` to `unit` for the lifetime of this object.
class RunWatching {
 public:
  RunWatching(Unit& unit, std::vector<RunWatch*> watches);
  ~RunWatching();
  RunWatching(const RunWatching&) = delete;
  RunWatching& operator=(const RunWatching&) = delete;

 private:
  Unit& unit_;
  std::vector<RunWatch*> watches_;
};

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
