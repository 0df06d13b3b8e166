// The shared arming, sending and polling of the T/U exchanges.
#include "protocol/exchange.h"

#include "serial/serial.h"
#include "serial/tick.h"

namespace tuflash {

void arm_exchange(bool both_counters) {
  cnt30sec = 0;
  if (both_counters) cnt30sec2 = 0;
  host().line_ready();
  rxflush();
  timer_start();
}

void disarm_exchange(bool both_counters) {
  timer_stop();
  cnt30sec = 0;
  if (both_counters) cnt30sec2 = 0;
}

void send_frame(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    sndstart(bytes[i]);
    txflash();
  }
}

KeyTest take_key() {
  if (!host().kbhit()) return KeyTest::kNone;
  return host().getch() == kEscKey ? KeyTest::kEsc : KeyTest::kOther;
}

Reply await_room(std::int32_t setting) {
  for (;;) {
    if (host().line_lost()) return {Reply::kLost, 0};
    if (host().line_room() > 0) return {Reply::kSent, 0};
    if (timed_out(cnt30sec, setting)) return {Reply::kTimeout, 0};
    const KeyTest key = take_key();
    if (key == KeyTest::kEsc) return {Reply::kEsc, 0};
    if (key == KeyTest::kNone) host().idle(ticks_to_timeout(cnt30sec, setting));
  }
}

Reply request(const std::uint8_t* bytes, std::size_t count, std::int32_t setting) {
  LineRoom room;
  for (std::size_t i = 0; i < count; ++i) {
    while (!room.take()) {
      const Reply reply = await_room(setting);
      if (reply.kind != Reply::kSent) return reply;
    }
    send_frame(&bytes[i], 1);
  }
  return await_reply(setting);
}

Reply await_reply(std::int32_t setting) {
  for (;;) {
    const KeyTest key = take_key();
    if (key == KeyTest::kEsc) return {Reply::kEsc, 0};
    if (rxcheck() != 0) return {Reply::kByte, static_cast<std::uint8_t>(rxreceive())};
    if (host().line_lost()) return {Reply::kLost, 0};
    if (timed_out(cnt30sec, setting)) return {Reply::kTimeout, 0};
    if (key == KeyTest::kNone) host().idle(ticks_to_timeout(cnt30sec, setting));
  }
}

Reply await_next(std::int32_t setting) {
  for (;;) {
    if (rxcheck() != 0) return {Reply::kByte, static_cast<std::uint8_t>(rxreceive())};
    if (host().line_lost()) return {Reply::kLost, 0};
    if (timed_out(cnt30sec, setting)) return {Reply::kTimeout, 0};
    const KeyTest key = take_key();
    if (key == KeyTest::kEsc) return {Reply::kEsc, 0};
    if (key == KeyTest::kNone) host().idle(ticks_to_timeout(cnt30sec, setting));
  }
}

std::int16_t failure(const Reply& reply, std::int16_t esc_message, std::int16_t timeout_message) {
  switch (reply.kind) {
    case Reply::kEsc:
      return esc_message;
    case Reply::kTimeout:
    case Reply::kLost:
      return timeout_message;
    case Reply::kByte:
    case Reply::kSent:
      break;
  }
  rxflush();
  return kReceiveError;
}

std::int16_t await_error_code(const ErrorTable& table, std::int32_t setting,
                              std::int16_t timeout_message, std::int16_t lost_message) {
  const Reply reply = await_next(setting);
  if (reply.kind == Reply::kLost) return lost_message;
  if (reply.kind != Reply::kByte) return failure(reply, kWritingDiscontinued, timeout_message);
  const ErrorMapping mapping = map_error(table, reply.byte);
  if (mapping.flush) rxflush();
  return mapping.message;
}

}  // namespace tuflash
