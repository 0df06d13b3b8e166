// Tick counters, the tick body and the start and stop of the tick.
#include "serial/tick.h"

#include "host/host.h"
#include "serial/serial.h"

namespace tuflash {

std::atomic<std::uint32_t> cnt30sec{0};
std::atomic<std::uint32_t> cnt30sec2{0};
std::atomic<std::int16_t> DEF{1};  // 0 only while a mode request hands its sending to the tick

namespace {
bool running = false;  // foreground only
}

void timer_start() {
  serial_attach();
  running = true;
  host().tick_run(true);
}

void timer_stop() {
  if (!running) return;
  host().tick_run(false);
  running = false;
}

void new_08() {
  cnt30sec.fetch_add(1);
  cnt30sec2.fetch_add(1);
  if (DEF.load() == 0) {
    sndstart(kTickModeRequest);
    txflash();
  }
}

}  // namespace tuflash
