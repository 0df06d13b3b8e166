// The tick of 1229/1193182 s (1.0300 ms, 970.86 a second) that counts every time-out and
// interval of the exchanges. It runs only between timer_start and timer_stop; the host
// calls the link's tick body `new_08` once per tick (through the sink the Link registers on
// its host). Time is only ever the count of ticks: nothing here reads a clock.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <atomic>
#include <cstdint>

#include "serial/serial.h"

namespace tuflash {

inline constexpr std::uint8_t kTickModeRequest = 0xD6;  // what the tick sends while DEF is 0

// Starts the link's tick; the counters are not touched.
void timer_start(Link& link);
// Stops the link's tick; harmless when it is not running.
void timer_stop(Link& link);

// The tick body: both counters + 1, and 0xD6 through sndstart/txflash while DEF is 0. The
// host's own clock does not run on this tick, so nothing is passed on to it.
void new_08(Link& link);

// A time-out has run out once the counter is greater than the setting (signed 32-bit).
inline bool timed_out(const std::atomic<std::uint32_t>& counter, std::int32_t setting) {
  return static_cast<std::int32_t>(counter.load()) > setting;
}
// An interval has passed once the counter has reached the setting.
inline bool interval_reached(const std::atomic<std::uint32_t>& counter, std::int32_t setting) {
  return static_cast<std::int32_t>(counter.load()) >= setting;
}

// How many ticks from now a waiting loop's test first can hold (at least 1): what the loop
// hands to idle(), so that a wait wakes for the tick that matters, not for every tick.
inline std::uint32_t ticks_left(std::int64_t left) {
  return left < 1 ? 1 : left > INT32_MAX ? INT32_MAX : static_cast<std::uint32_t>(left);
}
inline std::uint32_t ticks_to_timeout(const std::atomic<std::uint32_t>& counter,
                                      std::int32_t setting) {
  return ticks_left(std::int64_t{setting} + 1 - static_cast<std::int32_t>(counter.load()));
}
inline std::uint32_t ticks_to_interval(const std::atomic<std::uint32_t>& counter,
                                       std::int32_t setting) {
  return ticks_left(std::int64_t{setting} - static_cast<std::int32_t>(counter.load()));
}
// No test of the waiting loop depends on the tick.
inline constexpr std::uint32_t kNoTickTest = INT32_MAX;

}  // namespace tuflash
