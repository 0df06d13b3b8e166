// The tick of a host that runs it on a real clock (the POSIX and Windows hosts), once for
// both. Deadline k falls at start + k x 1229/1193182 s of the host's monotonic clock, and
// every deadline passed runs the tick body exactly once (TickSchedule), so the mean period
// is exact and a late wake-up loses no tick. The foreground runs the due ticks itself
// whenever it looks at the line or the keys (line_flush) and when it wakes from idle(),
// where it sleeps until the tick its waiting loop hinted (or a byte or a key): the counters
// it reads are always current, and a long time-out costs no wake-up per tick. A tick
// thread runs beside it from tick_run(true) to tick_run(false), waking every 4096 ticks, or
// every tick while each tick sends 0xD6 (a mode request's DEF is 0) whether or not anyone
// looks. The two never run tick bodies at the same time; stopping the tick first runs
// those due.
//
// What differs between the platforms (the clock, how the tick thread sleeps and is woken,
// how the foreground is woken, how buffered bytes go out) a host gives through the hooks
// below; its line and its own wait in idle() stay its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "host/terminal_host.h"
#include "host/tick_schedule.h"

namespace tuflash {

class TickedHost : public TerminalHost {
 public:
  void tick_run(bool on) override;
  // The due ticks, then what line_put buffered goes out.
  void line_flush() override;

 protected:
  // A host stops the tick (tick_run(false)) in its own destructor, while its hooks work.
  ~TickedHost() override = default;

  bool tick_on() const { return tick_on_; }
  // The foreground's share: the due ticks, unless the tick thread is running them now.
  void catch_up_ticks();
  // For idle() while the tick runs, before it waits: the instant (of clock_ns) of the tick
  // at which the waiting loop's tests can change first, `quiet_ticks` (at least one; one
  // while every tick sends) after the last tick run. The tick thread wakes the foreground
  // once it has run that tick.
  std::int64_t idle_deadline(std::uint32_t quiet_ticks);
  // idle()'s wait is over: the tick thread wakes the foreground no more.
  void idle_woke() { wake_at_tick_ = UINT64_MAX; }

  // --- what the platform gives ---------------------------------------------------------
  // Nanoseconds of the monotonic clock that the deadlines are on.
  virtual std::int64_t clock_ns() = 0;
  // The tick thread: sleeps until `deadline_ns` of clock_ns(), or until tick_sleep_stop().
  virtual void tick_sleep_until(std::int64_t deadline_ns) = 0;
  // The foreground, before the tick thread starts: tick_sleep_until sleeps again.
  virtual void tick_sleep_start() = 0;
  // The foreground, once no tick is to run: ends the sleep under way and every one after.
  virtual void tick_sleep_stop() = 0;
  // Writes what line_put buffered; any thread.
  virtual void write_pending() = 0;
  // Ends the foreground's wait in idle(); any thread.
  virtual void wake_foreground() = 0;

 private:
  void tick_loop();
  // TickSchedule::run_due, then what the ticks put on the line goes out.
  bool run_due_ticks(std::int64_t now_ns, bool wait);

  std::thread tick_thread_;
  bool tick_on_ = false;  // foreground only
  TickSchedule ticks_;
  // The tick at which the foreground, waiting in idle(), wants to look again.
  std::atomic<std::uint64_t> wake_at_tick_{UINT64_MAX};
};

}  // namespace tuflash
