// Tick counters, the tick body and the start and stop of the tick.
#include "serial/tick.h"

#include "host/host.h"
#include "serial/serial.h"

namespace tuflash {

std::atomic<std::uint32_t> cnt30sec{0};
std::atomic<std::uint32_t> cnt30sec2{0};
std::atomic<std::int16_t> DEF{1};  // 0 only while a mode request hands its sending to the tick
std::atomic<std::uint16_t> clock_count{0};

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
  // The host's own clock is not driven by this tick, so nothing is passed on every 53rd
  // tick; the count is kept for its own sake.
  if (clock_count.fetch_add(1) + 1 >= 53) clock_count = 0;
}

}  // namespace tuflash
