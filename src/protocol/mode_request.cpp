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
#include "settings/run_state.h"

namespace tuflash {

// The tick sends the same Write-Mode request as the foreground does.
static_assert(kTickModeRequest == kWriteModeRequest);

namespace {

constexpr std::int16_t kModeRequestDiscontinued = 37;
constexpr std::int16_t kNoWriteModeAck = 18;

// Arms the tick with both counters cleared, rings the bell and chooses who sends. The bell
// is the exchange's own, not the console's: it tells the operator to switch the T/U on,
// so it rings when the requests start, after the tick is armed, for items 1 and 3 alike.
void start_requests() {
  arm_exchange(true);
  host().out("\a");
  DEF = rs.TXTIME == 1 ? 0 : 1;
}

// A request that is due but finds the line full: it goes out as soon as there is room.
bool request_due() { return DEF == 1 && interval_reached(cnt30sec, rs.TXTIME); }

// Sends the request byte once TXTIME ticks have passed since the last one and the line has
// room for it, unless the tick sends them itself.
void send_request_when_due(std::uint8_t request) {
  if (request_due() && host().line_room() > 0) {
    send_frame(&request, 1);
    cnt30sec = 0;
  }
}

// Ticks until the next request is due from the foreground (none while the tick sends, nor
// while a due one waits for room, which ends idle() when it comes).
std::uint32_t ticks_to_request() {
  return DEF == 1 && !request_due() ? ticks_to_interval(cnt30sec, rs.TXTIME) : kNoTickTest;
}

void stop_requests() {
  timer_stop();
  DEF = 1;
  cnt30sec = 0;
  cnt30sec2 = 0;
}

}  // namespace

int demand() {
  bool okf = true;
  start_requests();
  for (;;) {
    const KeyTest key = take_key();
    if (key == KeyTest::kEsc) {
      rs.ERR = kModeRequestDiscontinued;
      okf = false;
      break;
    }
    send_request_when_due(kWriteModeRequest);
    const bool byte_waiting = rxcheck() != 0;
    // Anything but the ACK is noise from a T/U that is still powering up.
    if (byte_waiting && rxreceive() == kWriteModeAck) break;
    // A lost line ends the wait as ACKTIME would.
    if (host().line_lost() || timed_out(cnt30sec2, rs.ACKTIME)) {
      rs.ERR = kNoWriteModeAck;
      okf = false;
      break;
    }
    if (key == KeyTest::kNone && !byte_waiting) {
      host().idle(std::min(ticks_to_request(), ticks_to_timeout(cnt30sec2, rs.ACKTIME)));
    }
  }
  stop_requests();
  return okf ? 0 : -1;
}

void demand3() {
  start_requests();
  for (;;) {
    const KeyTest key = take_key();
    if (key == KeyTest::kEsc) break;
    // Only ESC ends this loop; once no key can ever come, that is as good as ESC, and so is
    // a line that went away.
    if (key == KeyTest::kNone && host().keys_ended()) break;
    if (host().line_lost()) break;
    send_request_when_due(kPlainModeRequest);
    const bool byte_waiting = rxcheck() != 0;
    if (byte_waiting) rxreceive();
    if (key == KeyTest::kNone && !byte_waiting) host().idle(ticks_to_request());
  }
  stop_requests();
}

}  // namespace tuflash
