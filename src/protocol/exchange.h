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
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "host/host.h"
#include "protocol/wire.h"

namespace tuflash {

// Clears cnt30sec (and cnt30sec2 for the mode requests), opens a line that went away again
// if it is back, flushes the receive ring and starts the tick.
void arm_exchange(bool both_counters = false);
// Stops the tick and clears cnt30sec (and cnt30sec2).
void disarm_exchange(bool both_counters = false);

// Queues and pushes out one byte at a time, with no delay between them, and does not wait
// for room: for a caller that has asked line_room() itself.
void send_frame(const std::uint8_t* bytes, std::size_t count);

enum class KeyTest { kNone, kOther, kEsc };
// Reads a waiting key, if any. Keys other than ESC are consumed and ignored.
KeyTest take_key();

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
  // True when one more byte may be handed to the line now without waiting.
  bool take() {
    if (left_ == 0 && (left_ = host().line_room()) == 0) return false;
    --left_;
    return true;
  }

 private:
  std::size_t left_ = 0;
};

// Waits until the line has room again. Tests in each pass: lost line, room, cnt30sec >
// setting, then key (ESC ends it); the tick must be running.
Reply await_room(std::int32_t setting);

// Sends a command frame (as send_frame, waiting for room where the line has none), then
// waits (first level) for the first byte of the reply; ESC, the time-out and a lost line
// end it while it sends as while it waits.
Reply request(const std::uint8_t* bytes, std::size_t count, std::int32_t setting);
template <std::size_t N>
Reply request(const std::array<std::uint8_t, N>& frame, std::int32_t setting) {
  return request(frame.data(), N, setting);
}

// The first-level loop, waiting for the first byte of a reply. Tests in each pass: key (ESC
// ends it), byte, lost line, then cnt30sec > setting.
Reply await_reply(std::int32_t setting);
// The second-level loop, waiting for a byte that a reply announced. Tests in each pass: byte,
// lost line, cnt30sec > setting, then key (ESC ends it).
Reply await_next(std::int32_t setting);

// The message of a wait that did not bring the byte it waited for: `esc_message` for ESC,
// `timeout_message` for the time-out and a lost line, and for any other byte 20, after a
// receive flush.
std::int16_t failure(const Reply& reply, std::int16_t esc_message, std::int16_t timeout_message);

// Waits (second level) for the T/U error code after 0x83 or 0x88 and returns the message code
// for rs.ERR: the table's entry (with a receive flush for an unknown code), `timeout_message`
// once cnt30sec > setting, `lost_message` for a lost line, or 38 for ESC.
std::int16_t await_error_code(const ErrorTable& table, std::int32_t setting,
                              std::int16_t timeout_message, std::int16_t lost_message);

inline constexpr std::int16_t kWritingDiscontinued = 38;  // ESC in the writer's exchanges
inline constexpr std::int16_t kReceiveError = 20;         // a reply byte not understood

}  // namespace tuflash
