// The tick's deadlines and the ticks run against them, shared by the hosts that run the
// tick themselves. Deadline k falls at start + k x 1229/1193182 s, in exact integer
// nanoseconds of the host's monotonic clock, and every deadline passed has its tick run
// exactly once, by whichever thread gets there first (the tick thread, or the foreground
// catching up when it looks), so the mean period is exact and a late wake-up loses no tick.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "base/tick_clock.h"
#include "host/host.h"

namespace tuflash {

class TickSchedule {
 public:
  // From `now_ns` on; before the tick thread starts.
  void start(std::int64_t now_ns) {
    stop_ = false;
    run_ = 0;
    start_ns_ = now_ns;
  }
  // No tick runs from now on.
  void stop() { stop_ = true; }
  bool stopped() const { return stop_.load(); }

  // Runs sink.tick() for every deadline passed by `now_ns` that has not had its
  // tick. `wait`: block until another runner is done (the tick thread); else give up at
  // once (the foreground, which must not hang behind a tick stuck on a full line). True
  // when any ran.
  bool run_due(HostSink& sink, std::int64_t now_ns, bool wait);

  // Deadlines that have had their tick.
  std::uint64_t ticks_run() const { return run_.load(std::memory_order_relaxed); }
  // Deadline k (k ticks after the start).
  std::int64_t deadline(std::uint64_t k) const { return start_ns_ + tick_offset_ns(k); }

  // The calling thread is running tick bodies now (its line bytes are the tick's 0xD6).
  static bool in_tick();

 private:
  std::atomic<bool> stop_{false};
  std::int64_t start_ns_ = 0;  // set before the tick thread starts
  std::mutex mu_;              // held while tick bodies run
  std::atomic<std::uint64_t> run_{0};
};

}  // namespace tuflash
