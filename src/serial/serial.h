// The COM1 driver's logic: the 100-byte receive ring that the receive thread fills
// (`rxint`) and the foreground empties, and the 520-byte transmit queue that `sndstart`
// fills and `txflash` empties onto the line. The line itself is the host's (host/host.h);
// nothing here calls the OS.
//
// Both rings keep one slot free, so the receive ring holds at most 99 unread bytes and the
// transmit queue at most 519. The positions are atomics: the receive thread writes only
// `tail` and the slot at it, the foreground only `ptr` (and `tail` in the flush).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace tuflash {

struct RxRing {
  std::array<std::atomic<std::uint8_t>, 100> rxbuf{};
  std::atomic<std::uint16_t> size{100};  // ring length
  std::atomic<std::uint16_t> tail{0};    // where the next received byte goes
  std::atomic<std::uint16_t> ptr{0};     // the oldest unread byte
};

struct TxQueue {
  std::array<std::atomic<std::uint8_t>, 520> txbuf{};
  std::atomic<std::uint16_t> txbsiz{520};
  std::atomic<std::uint16_t> t_tail{0};  // write position
  std::atomic<std::uint16_t> t_ptr{0};   // read position
};

extern RxRing rx;
extern TxQueue tx;

// Line settings as the UART would get them: the last speed programmed, the divisor latch
// and the framing byte built by pc_v_rsinit.
extern std::uint32_t now_bps;
extern std::uint16_t divisor_latch;
extern std::uint8_t m_word;

inline constexpr std::uint32_t baud_clk = 115200;

// Opens the line from BAUDRATE, STOPBIT, PARITY and BITLENGTH; always returns 0.
int pc_v_rsinit();
// Programs the divisor for `bps` (0: the last speed programmed; nothing when there is none).
void pc_v_baudrate(std::uint32_t bps);
// Closes the line.
void pc_v_rsstop();

// The framing byte for these settings: bits 0-1 data bits - 5, bit 2 for two stop bits
// (1.5 counts as 1), bits 3-4 parity (0 none, 1 odd, 3 even).
std::uint8_t line_control_byte(std::int16_t bitlength, float stopbit, std::int16_t parity);

// One received byte into the ring; dropped while 99 are unread. Called by the host.
void rxint(std::uint8_t byte);
// 1 when at least one unread byte is waiting, else 0.
int rxcheck();
// The oldest unread byte (0 to 255), removed from the ring; 0 when the ring is empty.
int rxreceive();
// Forgets every unread byte.
void rxflush();
// Queues one byte: 1 queued, 0 refused (519 already queued).
int sndstart(std::uint8_t c);
// Hands queued bytes to the line until none is left or the carrier detect changed.
void txflash();

// Empties both rings, as opening the line does.
void serial_reset();

}  // namespace tuflash
