// Waiting for a quiet line after a mode request (see quiet_line.h).
#include "protocol/quiet_line.h"

#include <algorithm>

#include "host/host.h"
#include "protocol/exchange.h"
#include "serial/serial.h"
#include "serial/tick.h"

namespace tuflash {

bool await_quiet_line() {
  // cnt30sec: ticks since the last byte; cnt30sec2: ticks since the start.
  arm_exchange(true);
  bool quiet = false;
  for (;;) {
    const bool byte_came = rxcheck() != 0;
    if (byte_came) {
      rxreceive();  // a late answer to an earlier request
      cnt30sec = 0;
    }
    if (interval_reached(cnt30sec, kQuietLineTicks)) {
      quiet = true;
      break;
    }
    if (interval_reached(cnt30sec2, kQuietLineLimitTicks) || host().line_lost() ||
        host().interrupted()) {
      break;
    }
    if (!byte_came) {
      host().idle(std::min(ticks_to_interval(cnt30sec, kQuietLineTicks),
                           ticks_to_interval(cnt30sec2, kQuietLineLimitTicks)),
                  /*watch_keys=*/false);
    }
  }
  disarm_exchange(true);
  return quiet;
}

}  // namespace tuflash
