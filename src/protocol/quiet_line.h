// The pause an operator makes at the menu after a mode request, for the paths that have no
// operator. A T/U that answers late, or a USB adapter that holds bytes for its latency,
// still has Write-Mode ACKs on their way when the ACK that ended the request has come; the
// next exchange flushes the ring when it starts and takes a stale ACK that arrives after
// that for its reply (message 20). Letting the line go quiet first drops them.
#pragma once

#include <cstdint>

#include "protocol/unit.h"

namespace tuflash {

// The line has been quiet this long: 100 ms.
inline constexpr std::int32_t kQuietLineTicks = 98;
// The wait ends after this long whatever still comes: 1 s.
inline constexpr std::int32_t kQuietLineLimitTicks = 971;

// Drops what arrives until the line has been quiet for kQuietLineTicks, for at most
// kQuietLineLimitTicks in all; keys are left for the next exchange. True when the line
// went quiet; false when bytes still came at the limit, the line was lost or the run is to
// end at once. Counts on the tick, which it starts and stops itself, as an exchange does.
bool await_quiet_line(Unit& u);

}  // namespace tuflash
