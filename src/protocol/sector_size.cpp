// Sector-size designation: tells the T/U the sector-size code that fixes the block size of
// every later data block frame, and records it in SECTOR before the T/U has answered.
#include <array>

#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {
constexpr std::uint8_t kInitialSectorCode = 3;  // 512-byte blocks until the list says otherwise
constexpr std::int16_t kNoSectorSizeAck = 32;
constexpr std::int16_t kWrongSectorEcho = 28;
}  // namespace

int sectreq() {
  bool okf = true;
  arm_exchange();
  const std::uint8_t code = rs.SCTFLG == 1
                                ? kInitialSectorCode
                                : static_cast<std::uint8_t>(rs.SCW_ADR[rs.SCW_CNT].cw_adr1);
  rs.SECTOR = static_cast<std::int8_t>(code);
  Reply reply = request(std::array<std::uint8_t, 2>{kSectorSizeCommand, code}, rs.SECTTIME);
  if (reply.kind == Reply::kByte && reply.byte == kSectorSizeAck) {
    // The echo shares the time-out that started with the request.
    reply = await_next(rs.SECTTIME);
    if (reply.kind != Reply::kByte) {
      rs.ERR = failure(reply, kWritingDiscontinued, kNoSectorSizeAck);
      okf = false;
    } else if (reply.byte != code) {
      rs.ERR = kWrongSectorEcho;
      rxflush();
      okf = false;
    }
  } else {
    rs.ERR = failure(reply, kWritingDiscontinued, kNoSectorSizeAck);
    okf = false;
  }
  disarm_exchange();
  return okf ? 0 : -1;
}

}  // namespace tuflash
