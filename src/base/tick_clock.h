// The tick in time: 1229 clocks of the PC's 1193182 Hz timer, about 1.03 ms, and the
// monotonic clock it is measured on. Both the POSIX host's tick and the simulated T/U's
// reply delays count ticks from a start instant; the conversions are in exact integer
// nanoseconds, so the mean period is exact however long they run.
#pragma once

#include <time.h>

#include <cstdint>

namespace tuflash {

// One tick is kTickClocks / kTimerHz seconds.
inline constexpr std::uint64_t kTickClocks = 1229;
inline constexpr std::uint64_t kTimerHz = 1193182;
inline constexpr std::uint64_t kNsPerSecond = 1000000000;

// Nanoseconds of CLOCK_MONOTONIC.
inline std::int64_t monotonic_ns() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// `ns` nanoseconds (not negative) as a timespec: a duration for a wait, or an instant of
// CLOCK_MONOTONIC for an absolute deadline.
inline struct timespec ns_to_timespec(std::int64_t ns) {
  constexpr std::int64_t kPerSecond = 1000000000;
  return timespec{static_cast<time_t>(ns / kPerSecond), static_cast<long>(ns % kPerSecond)};
}

// Nanoseconds from the start of the tick to tick `k`: k x 1229/1193182 s, exact to the
// nanosecond below. The POSIX host runs tick k once this much has passed. Every 1193182
// ticks are exactly 1229 s, so only the rest needs the division, and it fits 64 bits
// (the waiting loops compute this for every mode request: a 128-bit division is a call
// into the runtime, these are multiplications). Exact for as long as the result fits its
// 63 bits: some 290 years of ticks.
inline std::int64_t tick_offset_ns(std::uint64_t k) {
  const std::uint64_t whole = k / kTimerHz;  // of 1229 s each
  const std::uint64_t rest = k % kTimerHz;   // below 1193182: rest x 1229e9 < 2^51
  return static_cast<std::int64_t>(whole * kTickClocks * kNsPerSecond +
                                   rest * kTickClocks * kNsPerSecond / kTimerHz);
}

// Whole ticks in `ns` nanoseconds.
inline std::uint64_t ticks_in_ns(std::uint64_t ns) {
  return static_cast<std::uint64_t>(static_cast<unsigned __int128>(ns) * kTimerHz /
                                    static_cast<unsigned __int128>(kTickClocks * kNsPerSecond));
}

// The first nanosecond at which `k` ticks have passed, the inverse of ticks_in_ns: exact
// to the nanosecond above, so ticks_in_ns(first_ns_of_tick(k)) is k.
inline std::uint64_t first_ns_of_tick(std::uint64_t k) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(k) * kTickClocks * kNsPerSecond;
  return static_cast<std::uint64_t>((scaled + kTimerHz - 1) / kTimerHz);
}

}  // namespace tuflash
