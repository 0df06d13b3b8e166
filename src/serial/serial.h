// The COM1 driver's logic: the 100-byte receive ring that the receive thread fills
// (`rxint`) and the foreground empties, and the 520-byte transmit queue that `sndstart`
// fills and `txflash` empties onto the line. The line itself is the host's (host/host.h),
// and its set-up from the run state is protocol/line_setup.h; nothing here calls the OS or
// reads a setting.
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

// Empties both rings, as opening the line does, and makes the ring and the tick counters
// what the installed host feeds (its sink).
void serial_reset();
// Registers the ring and the tick with the installed host; serial_reset and timer_start do
// it.
void serial_attach();

}  // namespace tuflash
