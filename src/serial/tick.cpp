// Tick counters, the tick body and the start and stop of the tick.
#include "serial/tick.h"

#include "host/host.h"
#include "serial/serial.h"

namespace tuflash {

void timer_start(Link& link) {
  link.tick_running = true;
  link.host().tick_run(true);
}

void timer_stop(Link& link) {
  if (!link.tick_running) return;
  link.host().tick_run(false);
  link.tick_running = false;
}

void new_08(Link& link) {
  link.cnt30sec.fetch_add(1);
  link.cnt30sec2.fetch_add(1);
  if (link.DEF.load() == 0) {
    sndstart(link, kTickModeRequest);
    txflash(link);
  }
}

}  // namespace tuflash
