// The unit the screens work on.
#include "protocol/unit.h"

#include <cstdlib>
#include <utility>

namespace tuflash {

namespace {
// Per thread: units that run side by side as threads each work on their own.
thread_local Unit* current = nullptr;
}  // namespace

Unit& current_unit() {
  if (current == nullptr) std::abort();  // a programming error: no unit was made
  return *current;
}

Unit* set_current_unit(Unit* unit) { return std::exchange(current, unit); }

}  // namespace tuflash
