// The pattern that every exchange with the T/U shares: arm (counters cleared, receive flush,
// tick started), send a frame byte by byte, poll for the reply with ESC and a time-out, and
// disarm. The exchanges themselves (one file each) only say what they send and what each
// reply means.
//
// Every loop here gives the host one idle() per pass in which nothing happened, so a wait
// costs no CPU on a real line and exactly one tick per pass on the virtual host.
//
// The line can do what the PC's UART never did: stop taking bytes (a far end that does not
// read) or go away (an adapter unplugged). Sending waits for room with the same tests as a
// wait for a reply, and every wait ends at once on a lost line with what its time-out gives.
// DOS-era names: see docs/glossary.md.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "protocol/unit.h"
#include "protocol/wire.h"
#include "settings/message_code.h"

namespace tuflash {

// Clears cnt30sec (and cnt30sec2 for the mode requests), opens a line that went away again
// if it is back, flushes the receive ring and starts the tick.
void arm_exchange(Unit& u, bool both_counters = false);
// Stops the tick and clears cnt30sec (and cnt30sec2).
void disarm_exchange(Unit& u, bool both_counters = false);

// Queues and pushes out one byte at a time, with no delay between them, and does not wait
// for room: for a caller that has asked line_room() itself.
void send_frame(Unit& u, const std::uint8_t* bytes, std::size_t count);

enum class KeyTest { kNone, kOther, kEsc };
// Reads a waiting key, if any. Keys other than ESC are consumed and ignored.
KeyTest take_key(Unit& u);

// What a wait ended with.
struct Reply {
  enum Kind {
    kByte,     // `byte` came
    kSent,     // the line took the frame (send waits), or has room again (await_room)
    kEsc,      // the operator pressed ESC
    kTimeout,  // cnt30sec passed the setting
    kLost,     // the line went away
  } kind;
  std::uint8_t byte;
};

// The room the line has, counted down, so that a stream asks the host once per buffer-full
// rather than once per byte.
class LineRoom {
 public:
  explicit LineRoom(Link& link) : link_(link) {}
  // How many of the next `want` bytes may be handed to the line now without waiting.
  std::size_t take(std::size_t want) {
    if (left_ == 0 && (left_ = link_.host().line_room()) == 0) return 0;
    const std::size_t n = std::min(want, left_);
    left_ -= n;
    return n;
  }
  // True when one more byte may be handed to the line now without waiting.
  bool take() { return take(1) == 1; }

 private:
  Link& link_;
  std::size_t left_ = 0;
};

// Waits until the line has room again. Tests in each pass: lost line, room, cnt30sec >
// setting, then key (ESC ends it, unless `esc_ends` is false: then every key is dropped and
// the wait goes on); the tick must be running.
Reply await_room(Unit& u, std::int32_t setting, bool esc_ends = true);

// How long a frame begun may wait, once ESC or the time-out has come, for a line that takes
// no byte before it is cut: 2 s of ticks.
inline constexpr std::int32_t kPartFrameGrace = 1942;

// Sends frames byte by byte, waiting for room where the line has none (the tick must run
// while it waits). ESC, the time-out and a lost line met before a frame's first byte end it
// at once. Met inside a frame, ESC and the time-out only stop the sending once the frame's
// last byte has gone out: the T/U, which cuts frames by their first byte and length, would
// otherwise take the next exchange's bytes as the rest of this one. Only a line that takes
// no byte for kPartFrameGrace ticks after that, or goes away, cuts a frame; the operator is
// then told that the T/U must be switched off and on (take_exchange_notice).
class FrameSender {
 public:
  explicit FrameSender(Unit& u) : u_(u), room_(u.link) {}
  // A frame of `length` bytes begins; a stop that came inside the last one stays.
  void begin(std::size_t length) {
    length_ = length;
    sent_ = 0;
  }
  // True when the line takes the next byte now; put() it then.
  bool has_room() { return room_.take(); }
  // How many of the next `want` bytes the line takes now (0: wait() first); put() them then.
  std::size_t room(std::size_t want) { return room_.take(want); }
  // Waits until the line takes the next byte: kSent (put() it then), or what ended the frame
  // (kEsc, kTimeout, kLost). `setting` bounds the wait against cnt30sec.
  Reply wait(std::int32_t setting);
  void put(std::uint8_t byte) { put(&byte, 1); }
  void put(const std::uint8_t* bytes, std::size_t count);
  // kSent, or the ESC (kEsc) or time-out (kTimeout) that came inside a frame that then went
  // out whole: the sending ends at this boundary with it.
  Reply::Kind stop() const { return stop_; }

 private:
  bool inside() const { return sent_ > 0 && sent_ < length_; }
  std::string part_frame_notice() const;
  Unit& u_;
  LineRoom room_;
  std::size_t length_ = 0;
  std::size_t sent_ = 0;
  std::array<std::uint8_t, 4> head_{};  // the frame's first bytes: kind and address
  Reply::Kind stop_ = Reply::kSent;
};

// A line of the exchanges' own for the operator, in the form of the host's lines
// ("tuflash: ..."): a frame that had to be cut, which the T/U holds part of. Given once;
// empty when there is none. The next message that waits for the operator shows it above
// itself, below the host's own line.
std::string take_exchange_notice(Unit& u);

// Sends a command frame (as FrameSender: never cut while the line takes bytes), then waits
// (first level) for the first byte of the reply; ESC, the time-out and a lost line end it
// while it sends as while it waits.
Reply request(Unit& u, const std::uint8_t* bytes, std::size_t count, std::int32_t setting);
template <std::size_t N>
Reply request(Unit& u, const std::array<std::uint8_t, N>& frame, std::int32_t setting) {
  return request(u, frame.data(), N, setting);
}

// The first-level loop, waiting for the first byte of a reply. Tests in each pass: key (ESC
// ends it), byte, lost line, then cnt30sec > setting.
Reply await_reply(Unit& u, std::int32_t setting);
// The second-level loop, waiting for a byte that a reply announced. Tests in each pass: byte,
// lost line, cnt30sec > setting, then key (ESC ends it).
Reply await_next(Unit& u, std::int32_t setting);

// The message of a wait that did not bring the byte it waited for: `esc_message` for ESC,
// `timeout_message` for the time-out and a lost line, and for any other byte kReceiveError,
// after a receive flush.
std::int16_t failure(Unit& u, const Reply& reply, std::int16_t esc_message,
                     std::int16_t timeout_message);

// Waits (second level) for the T/U error code after 0x83 or 0x88 and returns the message code
// for u.rs.ERR: the table's entry (with a receive flush for an unknown code), `timeout_message`
// once cnt30sec > setting, `lost_message` for a lost line, or kWritingDiscontinued for ESC.
std::int16_t await_error_code(Unit& u, const ErrorTable& table, std::int32_t setting,
                              std::int16_t timeout_message, std::int16_t lost_message);

}  // namespace tuflash
