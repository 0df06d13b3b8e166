// Running the ticks that fell due.
#include "host/tick_schedule.h"

#include "host/host.h"

namespace tuflash {

namespace {
// One flag per thread: in_tick() stays false for the foreground while the tick thread runs ticks.
thread_local bool running_ticks = false;
}

bool TickSchedule::in_tick() { return running_ticks; }

bool TickSchedule::run_due(HostSink& sink, std::int64_t now_ns, bool wait) {
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  if (wait) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return false;
  }
  std::uint64_t k = run_.load(std::memory_order_relaxed);
  const bool was_running = running_ticks;
  running_ticks = true;
  bool ran = false;
  // With run_ at 5 and now_ns between deadlines 7 and 8, ticks 6 and 7 run; a stop cuts the
  // backlog short.
  while (!stop_.load() && deadline(k + 1) <= now_ns) {
    sink.tick();
    run_.store(++k, std::memory_order_relaxed);
    ran = true;
  }
  running_ticks = was_running;
  return ran;
}

}  // namespace tuflash
