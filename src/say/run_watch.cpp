// The watchers of a run (see run_watch.h).
#include "say/run_watch.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace tuflash {

namespace {
// Calls `f` for the watchers in the order they were added. It walks the unit's own list and not a
// copy, so a callback must not add or remove watchers.
template <class F>
void each(Unit& unit, F f) {
  for (RunWatch* w : unit.run_watches) f(*w);
}
}  // namespace

void add_run_watch(Unit& unit, RunWatch* watch) { unit.run_watches.push_back(watch); }
void remove_run_watch(Unit& unit, RunWatch* watch) {
  auto& list = unit.run_watches;
  // Drops every entry equal to `watch` and keeps the order of the rest. A watcher added twice is
  // gone after one call, and one that was never added changes nothing.
  list.erase(std::remove(list.begin(), list.end(), watch), list.end());
}

RunWatching::RunWatching(Unit& unit, std::vector<RunWatch*> watches)
    : unit_(unit), watches_(std::move(watches)) {
  // Loops over the member, since the parameter has been moved from. The destructor removes the
  // same pointers, so the unit must outlive this object.
  for (RunWatch* w : watches_) add_run_watch(unit_, w);
}
RunWatching::~RunWatching() {
  for (RunWatch* w : watches_) remove_run_watch(unit_, w);
}

namespace watch {
void item_begin(Unit& unit, int item) {
  each(unit, [&](RunWatch& w) { w.item_begin(unit, item); });
}
void item_end(Unit& unit, int item) {
  each(unit, [&](RunWatch& w) { w.item_end(unit, item); });
}
void walk_begin(Unit& unit) {
  each(unit, [&](RunWatch& w) { w.walk_begin(unit); });
}
void entry_begin(Unit& unit, int index) {
  each(unit, [&](RunWatch& w) { w.entry_begin(unit, index); });
}
void entry_end(Unit& unit, int index, bool ok) {
  each(unit, [&](RunWatch& w) { w.entry_end(unit, index, ok); });
}
void walk_end(Unit& unit) {
  each(unit, [&](RunWatch& w) { w.walk_end(unit); });
}
void message(Unit& unit, int code) {
  each(unit, [&](RunWatch& w) { w.message(unit, code); });
}
}  // namespace watch

}  // namespace tuflash
