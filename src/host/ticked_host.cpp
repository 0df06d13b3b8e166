// The tick thread and the foreground's share of the ticks.
#include "host/ticked_host.h"

#include <algorithm>

namespace tuflash {

namespace {

// While the tick sends nothing the tick thread looks this many ticks (about four seconds)
// after the last one run; the foreground runs the due ticks itself whenever it looks at the
// line or the keys or wakes from idle(), which sleeps only until the tick its waiting loop
// hinted, so what it reads is current without a wake-up per tick and the thread is only a
// backstop: a wait such as item 3's, which wakes for every mode request, costs no more
// than those wake-ups. While every tick sends (0xD6, while a mode request hands its
// sending to the tick) the thread runs every tick.
constexpr std::uint64_t kBackstopTicks = 4096;

}  // namespace

void TickedHost::tick_run(bool on) {
  if (on == tick_on_) return;
  tick_on_ = on;
  if (on) {
    tick_sleep_start();
    ticks_.start(clock_ns());
    tick_thread_ = std::thread([this] { tick_loop(); });
  } else {
    // The ticks that fell due since anyone last ran them count too: the counters keep what
    // the tick gave them up to its stop.
    run_due_ticks(clock_ns(), true);
    ticks_.stop();
    tick_sleep_stop();  // the thread may be asleep for a backstop of 4096 ticks
    tick_thread_.join();
  }
}

void TickedHost::line_flush() {
  catch_up_ticks();
  write_pending();
}

void TickedHost::catch_up_ticks() {
  if (tick_on_) run_due_ticks(clock_ns(), false);
}

std::int64_t TickedHost::idle_deadline(std::uint32_t quiet_ticks) {
  // While every tick sends 0xD6 the foreground wakes for each, as the tick thread only
  // learns of it at its next look.
  if (sink().tick_sends()) quiet_ticks = 1;
  const std::uint64_t target = ticks_.ticks_run() + std::max<std::uint32_t>(1, quiet_ticks);
  wake_at_tick_ = target;
  return ticks_.deadline(target);
}

bool TickedHost::run_due_ticks(std::int64_t now_ns, bool wait) {
  const bool ran = ticks_.run_due(sink(), now_ns, wait);
  if (ran) write_pending();
  return ran;
}

void TickedHost::tick_loop() {
  while (!ticks_.stopped()) {
    // A few ticks after the next one is due: if the foreground is waiting in idle() it has
    // run them by then and this finds nothing to do.
    const std::uint64_t k = ticks_.ticks_run();
    const std::uint64_t step = sink().tick_sends() ? 1 : kBackstopTicks;
    tick_sleep_until(ticks_.deadline(k + step));
    if (run_due_ticks(clock_ns(), true) && ticks_.ticks_run() >= wake_at_tick_.load()) {
      wake_foreground();
    }
  }
}

}  // namespace tuflash
