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
void item_begin(int item) {
  each([&](RunWatch& w) { w.item_begin(item); });
}
void item_end(int item) {
  each([&](RunWatch& w) { w.item_end(item); });
}
void walk_begin() {
  each([](RunWatch& w) { w.walk_begin(); });
}
void entry_begin(int index) {
  each([&](RunWatch& w) { w.entry_begin(index); });
}
void entry_end(int index, bool ok) {
  each([&](RunWatch& w) { w.entry_end(index, ok); });
}
void walk_end() {
  each([](RunWatch& w) { w.walk_end(); });
}
void message(int code) {
  each([&](RunWatch& w) { w.message(code); });
}
}  // namespace watch

}  // namespace tuflash
