// The COM1 driver's logic: the 100-byte receive ring that the receive thread fills
// (`rxint`) and the foreground empties, and the 520-byte transmit queue that `sndstart`
// fills and `txflash` empties onto the line. The line itself is the host's (host/host.h),
// and its set-up from the run state is protocol/line_setup.h; nothing here calls the OS or
// reads a setting.
//
// Everything of one line is one `Link`: the host it runs on, the two rings, the tick
// counters and the line settings; every operation here takes the Link it works on, so two
// links on two hosts run side by side.
//
// Both rings keep one slot free, so the receive ring holds at most 99 unread bytes and the
// transmit queue at most 519. The positions are atomics: the receive thread writes only
// `tail` and the slot at it, the foreground only `ptr` (and `tail` in the flush).
// DOS-era names: see docs/glossary.md.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "host/host.h"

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

// One line: what the host hands back lands here (the Link is the host's sink while it
// lives), and the exchanges test and clear its counters.
class Link final : public HostSink {
 public:
  // Registers itself as `host`'s sink; `host` must outlive it.
  explicit Link(Host& host);
  // Stops the tick if it runs and leaves the host's sink.
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  Host& host() const { return host_; }

  RxRing rx;
  TxQueue tx;

  // Ticks since last cleared; every time-out and interval but the Write-Mode ACK's.
  std::atomic<std::uint32_t> cnt30sec{0};
  // The mode requests' second counter, tested only against ACKTIME.
  std::atomic<std::uint32_t> cnt30sec2{0};
  // 1: the exchange sends the mode requests itself; 0: the tick sends 0xD6 on every tick.
  std::atomic<std::int16_t> DEF{1};

  // The line settings: the speed last set, its UART divisor (115200 / speed) and the
  // line-control byte.
  std::uint32_t now_bps = 0;
  std::uint16_t divisor_latch = 0;
  std::uint8_t m_word = 0;

  // Between timer_start and timer_stop (foreground only).
  bool tick_running = false;

  void received(std::uint8_t byte) override;
  void tick() override;
  bool tick_sends() override;

 private:
  Host& host_;
};

// One received byte into the ring; dropped while 99 are unread. Called by the host.
void rxint(Link& link, std::uint8_t byte);
// 1 when at least one unread byte is waiting, else 0.
int rxcheck(Link& link);
// The oldest unread byte (0 to 255), removed from the ring; 0 when the ring is empty.
int rxreceive(Link& link);
// Forgets every unread byte.
void rxflush(Link& link);
// Queues one byte: 1 queued, 0 refused (519 already queued).
int sndstart(Link& link, std::uint8_t c);
// Queues as many of `count` bytes as there is room for, in order; returns how many.
std::size_t sndstart_bytes(Link& link, const std::uint8_t* bytes, std::size_t count);
// Hands queued bytes to the line until none is left or the carrier detect changed; what
// lies in one piece of the queue goes in one call.
void txflash(Link& link);

// Empties both rings, as opening the line does.
void serial_reset(Link& link);

}  // namespace tuflash
