// Block erase of one erase entry: the erase frame with the entry's address and operand, the
// T/U's Erase-Completion, then a pause of TXDELY ticks so that the next command leaves no
// sooner than that after the erase.
#include <array>

#include "host/host.h"
#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

// TXDELY whole ticks on a restarted tick. Neither keys nor the line are looked at: a key
// pressed now is left for the next exchange's ESC test. Only a run that is to end at once
// (up to half an hour early) cuts it short: false then.
bool pause_after_erase(Unit& u) {
  timer_stop(u.link);
  u.link.cnt30sec = 0;
  timer_start(u.link);
  while (!interval_reached(u.link.cnt30sec, u.rs.TXDELY)) {
    if (u.link.host().interrupted()) return false;
    u.link.host().idle(ticks_to_interval(u.link.cnt30sec, u.rs.TXDELY), /*watch_keys=*/false);
  }
  return true;
}

}  // namespace

int clrreq(Unit& u) {
  bool okf = true;
  arm_exchange(u);
  const tg_cw& entry = u.rs.SCW_ADR[u.rs.SCW_CNT];
  std::array<std::uint8_t, 6> comd{kBlockEraseCommand};
  put_address(&comd[1], static_cast<std::uint32_t>(entry.cw_adr1));
  put_operand(&comd[4], static_cast<std::uint32_t>(entry.cw_adr2));
  const Reply reply = request(u, comd, u.rs.CLRTIME);
  if (reply.kind == Reply::kByte && reply.byte == kEraseCompletion) {
    if (!pause_after_erase(u)) {
      u.rs.ERR = kWritingDiscontinued;
      okf = false;
    }
  } else {
    u.rs.ERR = reply.kind == Reply::kByte && reply.byte == kEraseErrorReply
                   ? await_error_code(u, kEraseErrors, u.rs.CLRTIME, kEraseCompletionNotReceived,
                                      kEraseCompletionNotReceived)
                   : failure(u, reply, kWritingDiscontinued, kEraseCompletionNotReceived);
    okf = false;
  }
  disarm_exchange(u);
  return okf ? 0 : -1;
}

}  // namespace tuflash
