// The watchers of a run (see run_watch.h).
#include "say/run_watch.h"

#include <algorithm>
#include <vector>

namespace tuflash {

namespace {
// The watches of the run of the calling thread: units that run as threads each tell their
// own observers.
std::vector<RunWatch*>& watches() {
  thread_local std::vector<RunWatch*> list;
  return list;
}

template <class F>
void each(F f) {
  for (RunWatch* w : watches()) f(*w);
}
}  // namespace

void add_run_watch(RunWatch* watch) { watches().push_back(watch); }
void remove_run_watch(RunWatch* watch) {
  auto& list = watches();
  list.erase(std::remove(list.begin(), list.end(), watch), list.end());
}

namespace watch {
void item_begin(Unit& unit, int item) {
  each([&](RunWatch& w) { w.item_begin(unit, item); });
}
void item_end(Unit& unit, int item) {
  each([&](RunWatch& w) { w.item_end(unit, item); });
}
void walk_begin(Unit& unit) {
  each([&](RunWatch& w) { w.walk_begin(unit); });
}
void entry_begin(Unit& unit, int index) {
  each([&](RunWatch& w) { w.entry_begin(unit, index); });
}
void entry_end(Unit& unit, int index, bool ok) {
  each([&](RunWatch& w) { w.entry_end(unit, index, ok); });
}
void walk_end(Unit& unit) {
  each([&](RunWatch& w) { w.walk_end(unit); });
}
void message(Unit& unit, int code) {
  each([&](RunWatch& w) { w.message(unit, code); });
}
}  // namespace watch

}  // namespace tuflash
