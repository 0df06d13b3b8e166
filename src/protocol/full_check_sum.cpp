// The Full Check-Sum exchanges: chkreq asks the T/U for its Full Check-Sum, chkcmpr sends the
// expected one along for the T/U to compare. Both take the same reply, 0x86 and four sum
// bytes, which they OR into FULLCHK; the caller clears FULLCHK beforehand.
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

constexpr int kExpectedSumCode = 72;

// Takes the Full Check-Sum indication that `reply` (to the request) begins and ORs its four
// bytes into FULLCHK, first byte in bits 31..24. Returns 0, or the message code. CHKTIME
// counts from the request.
std::int16_t receive_full_check_sum(Unit& u, const Reply& reply, std::int16_t esc_message) {
  if (reply.kind != Reply::kByte || reply.byte != kFullCheckSumReply) {
    return failure(u, reply, esc_message, kFullCheckSumNotReceived);
  }
  // Unlike the other waits, every pass makes all three tests, also one that took a byte.
  for (int position = 4;;) {
    const bool byte_waiting = rxcheck(u.link) != 0;
    if (byte_waiting) {
      const auto byte = static_cast<std::uint32_t>(rxreceive(u.link));
      u.rs.FULLCHK |= static_cast<std::int32_t>(byte << (8 * (position - 1)));
      if (position == 1) return 0;
      --position;
    }
    if (u.link.host().line_lost() || timed_out(u.link.cnt30sec, u.rs.CHKTIME))
      return kFullCheckSumNotReceived;
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc) return esc_message;
    if (!byte_waiting && key == KeyTest::kNone)
      u.link.host().idle(ticks_to_timeout(u.link.cnt30sec, u.rs.CHKTIME));
  }
}

int finish(Unit& u, std::int16_t message) {
  disarm_exchange(u);
  return outcome(u.rs, message);
}

}  // namespace

int chkreq(Unit& u) {
  arm_exchange(u);
  const Reply reply = request(u, &kFullCheckSumCommand, 1, u.rs.CHKTIME);
  return finish(u, receive_full_check_sum(u, reply, kCheckSumDiscontinued));
}

int chkcmpr(Unit& u) {
  u.link.cnt30sec = 0;
  rxflush(u.link);
  if (code_count(u.rs, kExpectedSumCode) == 0) {
    u.rs.ERR = kFullCheckSumNotDescribed;
    return -1;
  }
  std::array<std::uint8_t, 5> suma{kFullCheckCompareCommand};
  put_sum(&suma[1], u.rs.FULLCHKSUM);
  u.link.host().line_ready();
  timer_start(u.link);
  const Reply reply = request(u, suma, u.rs.CHKTIME);
  return finish(u, receive_full_check_sum(u, reply, kCompareDiscontinued));
}

}  // namespace tuflash
