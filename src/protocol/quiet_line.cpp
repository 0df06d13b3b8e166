// Waiting for a quiet line after a mode request (see quiet_line.h).
#include "protocol/quiet_line.h"

#include <algorithm>

#include "host/host.h"
#include "protocol/exchange.h"
#include "serial/serial.h"
#include "serial/tick.h"

namespace tuflash {

bool await_quiet_line(Unit& u) {
  // cnt30sec: ticks since the last byte; cnt30sec2: ticks since the start.
  arm_exchange(u, true);
  bool quiet = false;
  for (;;) {
    const bool byte_came = rxcheck(u.link) != 0;
    if (byte_came) {
      rxreceive(u.link);  // a late answer to an earlier request
      u.link.cnt30sec = 0;
    }
    if (interval_reached(u.link.cnt30sec, kQuietLineTicks)) {
      quiet = true;
      break;
    }
    if (interval_reached(u.link.cnt30sec2, kQuietLineLimitTicks) || u.link.host().line_lost() ||
        u.link.host().interrupted()) {
      break;
    }
    if (!byte_came) {
      u.link.host().idle(std::min(ticks_to_interval(u.link.cnt30sec, kQuietLineTicks),
                                  ticks_to_interval(u.link.cnt30sec2, kQuietLineLimitTicks)),
                         /*watch_keys=*/false);
    }
  }
  disarm_exchange(u, true);
  return quiet;
}

}  // namespace tuflash
