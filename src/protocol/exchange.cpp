// The shared arming, sending and polling of the T/U exchanges.
#include "protocol/exchange.h"

#include <cstdio>
#include <utility>

#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/message_code.h"

namespace tuflash {

// Prepares, sends and waits out the exchanges with the T/U. An exchange is armed first, since each
// wait measures its time-out on cnt30sec, which no wait clears: sending a frame and waiting for
// its reply draw on the same allowance. Frames go through FrameSender, which claims room for a
// byte before handing it to send_frame; the reply is then polled, and a wait that brought no
// usable byte becomes a message code.
void arm_exchange(Unit& u, bool both_counters) {
  u.link.cnt30sec = 0;
  if (both_counters) u.link.cnt30sec2 = 0;
  u.link.host().line_ready();
  rxflush(u.link);
  timer_start(u.link);
}

void disarm_exchange(Unit& u, bool both_counters) {
  timer_stop(u.link);
  u.link.cnt30sec = 0;
  if (both_counters) u.link.cnt30sec2 = 0;
}

void send_frame(Unit& u, const std::uint8_t* bytes, std::size_t count) {
  while (count > 0) {
    // The queue may take fewer bytes than offered; the loop goes on from the first one not taken.
    const std::size_t queued = sndstart_bytes(u.link, bytes, count);
    txflash(u.link);
    // A carrier-detect change holds the queue back once; what it held goes on now.
    txflash(u.link);
    // A queue still full after that refuses the next byte, as sndstart does.
    const std::size_t taken = queued > 0 ? queued : 1;
    bytes += taken;
    count -= taken;
  }
}

KeyTest take_key(Unit& u) {
  if (!u.link.host().kbhit()) return KeyTest::kNone;
  return u.link.host().getch() == kEscKey ? KeyTest::kEsc : KeyTest::kOther;
}

// Room is tested before the time-out, so a line that frees up on the last tick still counts. kSent
// reports room only; nothing is claimed or sent here.
Reply await_room(Unit& u, std::int32_t setting, bool esc_ends) {
  for (;;) {
    if (u.link.host().line_lost()) return {Reply::kLost, 0};
    if (u.link.host().line_room() > 0) return {Reply::kSent, 0};
    if (timed_out(u.link.cnt30sec, setting)) return {Reply::kTimeout, 0};
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc && esc_ends) return {Reply::kEsc, 0};
    // Another key is dropped and the loop looks again at once. While ESC ends nothing it
    // waits after every key too: a host that answers every key test with ESC (a scripted
    // run after SIGINT) would keep it from ever waiting.
    if (key == KeyTest::kNone || !esc_ends)
      u.link.host().idle(ticks_to_timeout(u.link.cnt30sec, setting));
  }
}

namespace {

// The limit is an absolute count because cnt30sec keeps running: at 600001 it becomes 601943.
std::int32_t grace_from_now(Unit& u) {
  return static_cast<std::int32_t>(u.link.cnt30sec.load()) + kPartFrameGrace;
}

}  // namespace

std::string take_exchange_notice(Unit& u) { return std::exchange(u.exchange_notice, {}); }

Reply FrameSender::wait(std::int32_t setting) {
  Unit& u = u_;
  // Stays valid through the loop, since only begin() and put() change sent_.
  const bool inside_frame = inside();
  if (stop_ != Reply::kSent && !inside_frame) return {stop_, 0};
  // After a stop only the grace counts: the frame is being finished.
  std::int32_t limit = stop_ == Reply::kSent ? setting : grace_from_now(u);
  for (;;) {
    Reply reply = await_room(u, limit, /*esc_ends=*/stop_ == Reply::kSent);
    if (reply.kind == Reply::kSent) {
      // Claims the one byte that the caller must now put().
      if (room_.take()) return reply;
      continue;
    }
    // The first ESC or time-out inside a frame is only noted, and the wait goes on under the
    // grace. With ESC at count 500 the limit becomes 2442; if no byte is taken by then, the frame
    // is cut and kEsc returned, not the time-out that ended the grace.
    if (inside_frame && reply.kind != Reply::kLost) {
      if (stop_ == Reply::kSent) {
        stop_ = reply.kind;
        limit = grace_from_now(u);
        continue;
      }
      reply = {stop_, 0};  // the grace has passed without a byte taken
    }
    if (inside_frame) u.exchange_notice = part_frame_notice();
    return reply;
  }
}

// Needs room already claimed for all `count` bytes, as send_frame does not wait. Only the frame's
// first four bytes are kept, for the notice.
void FrameSender::put(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count && sent_ + i < head_.size(); ++i) head_[sent_ + i] = bytes[i];
  sent_ += count;
  send_frame(u_, bytes, count);
}

std::string FrameSender::part_frame_notice() const {
  std::string frame;
  switch (head_[0]) {
    case kDataBlockCommand: {
      char address[8];
      std::snprintf(address, sizeof address, "%02X%02X%02X", head_[1], head_[2], head_[3]);
      // Before the fourth byte the address is incomplete, and head_ may still hold bytes of the
      // frame before, as begin() does not clear it.
      frame = sent_ < 4 ? "a data block" : std::string("data block ") + address;
      break;
    }
    case kTransferSumCommand:
      frame = "the transfer-sum frame";
      break;
    case kBlockEraseCommand:
      frame = "an erase frame";
      break;
    case kSectorSizeCommand:
      frame = "a sector-size designation";
      break;
    case kFullCheckCompareCommand:
      frame = "a comparison request";
      break;
    default:
      frame = "a frame";
      break;
  }
  return "tuflash: the T/U holds part of " + frame + ": switch it off and on";
}

Reply request(Unit& u, const std::uint8_t* bytes, std::size_t count, std::int32_t setting) {
  FrameSender frame(u);
  frame.begin(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!frame.has_room()) {
      const Reply reply = frame.wait(setting);
      if (reply.kind != Reply::kSent) return reply;
    }
    frame.put(bytes[i]);
  }
  // The frame went out whole, but ESC or the time-out came during it, so no reply is awaited.
  if (frame.stop() != Reply::kSent) return {frame.stop(), 0};
  return await_reply(u, setting);
}

Reply await_reply(Unit& u, std::int32_t setting) {
  for (;;) {
    // The key comes first, so ESC wins over a byte that has already arrived.
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc) return {Reply::kEsc, 0};
    if (rxcheck(u.link) != 0) return {Reply::kByte, static_cast<std::uint8_t>(rxreceive(u.link))};
    if (u.link.host().line_lost()) return {Reply::kLost, 0};
    if (timed_out(u.link.cnt30sec, setting)) return {Reply::kTimeout, 0};
    if (key == KeyTest::kNone) u.link.host().idle(ticks_to_timeout(u.link.cnt30sec, setting));
  }
}

Reply await_next(Unit& u, std::int32_t setting) {
  for (;;) {
    // A byte already received is delivered even if the line is lost or the time is up.
    if (rxcheck(u.link) != 0) return {Reply::kByte, static_cast<std::uint8_t>(rxreceive(u.link))};
    if (u.link.host().line_lost()) return {Reply::kLost, 0};
    if (timed_out(u.link.cnt30sec, setting)) return {Reply::kTimeout, 0};
    const KeyTest key = take_key(u);
    if (key == KeyTest::kEsc) return {Reply::kEsc, 0};
    if (key == KeyTest::kNone) u.link.host().idle(ticks_to_timeout(u.link.cnt30sec, setting));
  }
}

std::int16_t failure(Unit& u, const Reply& reply, std::int16_t esc_message,
                     std::int16_t timeout_message) {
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
  // Drops what followed the unexpected byte, so that a later wait does not read it as its answer.
  rxflush(u.link);
  return kReceiveError;
}

std::int16_t await_error_code(Unit& u, const ErrorTable& table, std::int32_t setting,
                              std::int16_t timeout_message, std::int16_t lost_message) {
  const Reply reply = await_next(u, setting);
  // Tested ahead of failure(), which would give a lost line the time-out's message.
  if (reply.kind == Reply::kLost) return lost_message;
  if (reply.kind != Reply::kByte) return failure(u, reply, kWritingDiscontinued, timeout_message);
  const ErrorMapping mapping = map_error(table, reply.byte);
  if (mapping.flush) rxflush(u.link);
  return mapping.message;
}

}  // namespace tuflash
