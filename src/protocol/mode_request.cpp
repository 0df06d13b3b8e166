// The mode requests: the PC repeats a request byte while the operator switches the T/U on.
// demand (start-menu item 3) sends 0xD6 until the Write-Mode ACK; demand3 (item 1) sends
// 0xD9 and never listens. With TXTIME 1 the tick itself sends 0xD6 on every tick instead,
// for both.
#include <algorithm>

#include "host/host.h"
#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

// The tick sends the same Write-Mode request as the foreground does.
static_assert(kTickModeRequest == kWriteModeRequest);

namespace {

// Arms the tick with both counters cleared, rings the bell and chooses who sends. The bell
// is the exchange's own, not the console's: it tells the operator to switch the T/U on,
// so it rings when the requests start, after the tick is armed, for items 1 and 3 alike.
void start_requests(Unit& u) {
  arm_exchange(u, true);
  u.link.host().out("\a");
  u.link.DEF = u.rs.TXTIME == 1 ? 0 : 1;
}

// A request that is due but finds the line full: it goes out as soon as there is room.
bool request_due(Unit& u) {
  return u.link.DEF == 1 && interval_reached(u.link.cnt30sec, u.rs.TXTIME);
}

// Sends the request byte once TXTIME ticks have passed since the last one and the line has
// room for it, unless the tick sends them itself.
void send_request_when_due(Unit& u, std::uint8_t request) {
  if (request_due(u) && u.link.host().line_room() > 0) {
    send_frame(u, &request, 1);
    u.link.cnt30sec = 0;
  }
}

// Ticks until the next request is due from the foreground (none while the tick sends, nor
// while a due one waits for room, which ends idle() when it comes).
std::uint32_t ticks_to_request(Unit& u) {
  return u.link.DEF == 1 && !request_due(u) ? ticks_to_interval(u.link.cnt30sec, u.rs.TXTIME)
                                            : kNoTickTest;
}

void stop_requests(Unit& u) {
  timer_stop(u.link);
  u.link.DEF = 1;
  u.link.cnt30sec = 0;
  u.link.cnt30sec2 = 0;
}

}  // namespace

int demand(Unit& u) {
  bool okf = true;
  start_requests(u);
  for (;;) {
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc) {
      u.rs.ERR = kWriteModeRequestDiscontinued;
      okf = false;
      break;
    }
    send_request_when_due(u, kWriteModeRequest);
    const bool byte_waiting = rxcheck(u.link) != 0;
    // Anything but the ACK is noise from a T/U that is still powering up.
    if (byte_waiting && rxreceive(u.link) == kWriteModeAck) break;
    // A lost line ends the wait as ACKTIME would.
    if (u.link.host().line_lost() || timed_out(u.link.cnt30sec2, u.rs.ACKTIME)) {
      u.rs.ERR = kWriteModeAckNotReceived;
      okf = false;
      break;
    }
    if (key == KeyTest::kNone && !byte_waiting) {
      u.link.host().idle(
          std::min(ticks_to_request(u), ticks_to_timeout(u.link.cnt30sec2, u.rs.ACKTIME)));
    }
  }
  stop_requests(u);
  return okf ? 0 : -1;
}

void demand3(Unit& u) {
  start_requests(u);
  for (;;) {
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc) break;
    // Only ESC ends this loop; once no key can ever come, that is as good as ESC, and so is
    // a line that went away.
    if (key == KeyTest::kNone && u.link.host().keys_ended()) break;
    if (u.link.host().line_lost()) break;
    send_request_when_due(u, kPlainModeRequest);
    const bool byte_waiting = rxcheck(u.link) != 0;
    if (byte_waiting) rxreceive(u.link);
    if (key == KeyTest::kNone && !byte_waiting) u.link.host().idle(ticks_to_request(u));
  }
  stop_requests(u);
}

}  // namespace tuflash
