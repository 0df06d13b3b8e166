#include "base/tick_clock.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tuflash {
namespace {

TEST(TickClock, WholeTicksInNanoseconds) {
  EXPECT_EQ(ticks_in_ns(0), 0u);
  EXPECT_EQ(ticks_in_ns(1030018), 0u);  // just short of 1.0300184 ms
  EXPECT_EQ(ticks_in_ns(1030019), 1u);
  EXPECT_EQ(ticks_in_ns(1229ULL * 1000000000ULL), 1193182u);  // exact after 1229 s
}

TEST(TickClock, FirstNanosecondOfTickIsTheInverse) {
  EXPECT_EQ(first_ns_of_tick(0), 0u);
  EXPECT_EQ(first_ns_of_tick(1), 1030019u);  // rounded up, where tick_offset_ns rounds down
  EXPECT_EQ(first_ns_of_tick(1193182), 1229ULL * 1000000000ULL);
  for (std::uint64_t k : {1ULL, 2ULL, 999ULL, 600000ULL, 1193183ULL, 1ULL << 40}) {
    EXPECT_EQ(ticks_in_ns(first_ns_of_tick(k)), k);
    EXPECT_EQ(ticks_in_ns(first_ns_of_tick(k) - 1), k - 1);
  }
}

TEST(TickClock, TickOffsetIsTheExactQuotient) {
  // Against the product and quotient in 128 bits, across the joins of whole 1229 s and
  // out to ticks that a run of centuries would reach.
  for (std::uint64_t k : {0ULL, 1ULL, 971ULL, 1193181ULL, 1193182ULL, 1193183ULL,
                          2 * 1193182ULL - 1, 123456789ULL, 1193182ULL * 1000000 + 1193181,
                          (1ULL << 42) + 12345}) {
    const unsigned __int128 exact = static_cast<unsigned __int128>(k) * 1229 * 1000000000 / 1193182;
    EXPECT_EQ(static_cast<unsigned __int128>(tick_offset_ns(k)), exact) << k;
  }
}

TEST(TickClock, NanosecondsAsATimespec) {
  const timespec t = ns_to_timespec(tick_offset_ns(600001));  // just past a default time-out
  EXPECT_EQ(t.tv_sec, 618);
  EXPECT_EQ(t.tv_nsec, 12364417);
  EXPECT_EQ(ns_to_timespec(999999999).tv_sec, 0);
  EXPECT_EQ(ns_to_timespec(1000000000).tv_nsec, 0);
}

}  // namespace
}  // namespace tuflash
