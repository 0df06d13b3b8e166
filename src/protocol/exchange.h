// The pattern that every exchange with the T/U shares: arm (counters cleared, receive flush,
// tick started), send a frame byte by byte, poll for the reply with ESC and a time-out, and
// disarm. The exchanges themselves (one file each) only say what they send and what each
// reply means.
//
// Every loop here gives the host one idle() per pass in which nothing happened, so a wait
// costs no CPU on a real line and exactly one tick per pass on the virtual host.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "protocol/wire.h"

namespace tuflash {

// Clears cnt30sec (and cnt30sec2 for the mode requests), flushes the receive ring and starts
// the tick.
void arm_exchange(bool both_counters = false);
// Stops the tick and clears cnt30sec (and cnt30sec2).
void disarm_exchange(bool both_counters = false);

// Queues and pushes out one byte at a time, with no delay between them.
void send_frame(const std::uint8_t* bytes, std::size_t count);
template <std::size_t N>
void send_frame(const std::array<std::uint8_t, N>& frame) {
  send_frame(frame.data(), N);
}

enum class KeyTest { kNone, kOther, kEsc };
// Reads a waiting key, if any. Keys other than ESC are consumed and ignored.
KeyTest take_key();

// What a wait for a reply byte ended with.
struct Reply {
  enum Kind { kByte, kEsc, kTimeout } kind;
  std::uint8_t byte;
};

// The first-level loop, waiting for the first byte of a reply. Tests in each pass: key (ESC
// ends it), byte, then cnt30sec > setting.
Reply await_reply(std::int32_t setting);
// The second-level loop, waiting for a byte that a reply announced. Tests in each pass: byte,
// cnt30sec > setting, then key (ESC ends it).
Reply await_next(std::int32_t setting);

// The message of a wait that did not bring the byte it waited for: `esc_message` for ESC,
// `timeout_message` for the time-out, and for any other byte 20, after a receive flush.
std::int16_t failure(const Reply& reply, std::int16_t esc_message, std::int16_t timeout_message);

// Waits (second level) for the T/U error code after 0x83 or 0x88 and returns the message code
// for rs.ERR: the table's entry (with a receive flush for an unknown code), `timeout_message`
// once cnt30sec > setting, or 38 for ESC.
std::int16_t await_error_code(const ErrorTable& table, std::int32_t setting,
                              std::int16_t timeout_message);

inline constexpr std::int16_t kWritingDiscontinued = 38;  // ESC in the writer's exchanges
inline constexpr std::int16_t kReceiveError = 20;         // a reply byte not understood

}  // namespace tuflash
