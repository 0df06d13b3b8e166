// Sector-size designation: tells the T/U the sector-size code that fixes the block size of
// every later data block frame, and records it in SECTOR before the T/U has answered.
#include <array>

#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {
constexpr std::uint8_t kInitialSectorCode = 3;  // 512-byte blocks until the list says otherwise
}  // namespace

int sectreq(Unit& u) {
  bool okf = true;
  arm_exchange(u);
  const std::uint8_t code = u.rs.SCTFLG == 1
                                ? kInitialSectorCode
                                : static_cast<std::uint8_t>(u.rs.SCW_ADR[u.rs.SCW_CNT].cw_adr1);
  u.rs.SECTOR = static_cast<std::int8_t>(code);
  Reply reply = request(u, std::array<std::uint8_t, 2>{kSectorSizeCommand, code}, u.rs.SECTTIME);
  if (reply.kind == Reply::kByte && reply.byte == kSectorSizeAck) {
    // The echo shares the time-out that started with the request.
    reply = await_next(u, u.rs.SECTTIME);
    if (reply.kind != Reply::kByte) {
      u.rs.ERR = failure(u, reply, kWritingDiscontinued, kSectorSizeAckNotReceived);
      okf = false;
    } else if (reply.byte != code) {
      u.rs.ERR = kSectorSizeError;
      rxflush(u.link);
      okf = false;
    }
  } else {
    u.rs.ERR = failure(u, reply, kWritingDiscontinued, kSectorSizeAckNotReceived);
    okf = false;
  }
  disarm_exchange(u);
  return okf ? 0 : -1;
}

}  // namespace tuflash
