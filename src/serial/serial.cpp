// Receive ring and transmit queue of the COM1 driver.
#include "serial/serial.h"

#include <algorithm>
#include <array>
#include <tuple>

#include "host/host.h"
#include "serial/tick.h"

namespace tuflash {

namespace {

// With write 2, read 98 and length 100 the level is 4. Equal positions give 0, so a ring filled to
// its last slot would look empty; the callers therefore stop at length - 1.
std::uint16_t fill_level(std::uint16_t write, std::uint16_t read, std::uint16_t length) {
  return write >= read ? write - read : write + length - read;
}

std::uint16_t advance(std::uint16_t pos, std::uint16_t length) {
  return pos + 1 >= length ? 0 : pos + 1;
}

}  // namespace

Link::Link(Host& host) : host_(host) { host_.set_sink(this); }

Link::~Link() {
  // The tick goes first, because it reaches this Link through the sink that the next line takes
  // away.
  timer_stop(*this);
  host_.set_sink(nullptr);
}

void Link::received(std::uint8_t byte) { rxint(*this, byte); }
void Link::tick() { new_08(*this); }
bool Link::tick_sends() { return DEF.load() == 0; }

void serial_reset(Link& link) {
  RxRing& rx = link.rx;
  TxQueue& tx = link.tx;
  rx.size = 100;
  tx.txbsiz = 520;
  tx.t_ptr = 0;
  tx.t_tail = 0;
  rx.ptr = 0;
  rx.tail = 0;
}

void rxint(Link& link, std::uint8_t byte) {
  RxRing& rx = link.rx;
  // The foreground may flush (move tail back to ptr) between our read of tail and our
  // store: the compare-and-swap notices and the byte goes in after the flush instead, so
  // a flush is never undone.
  const std::uint16_t length = rx.size.load();
  for (;;) {
    std::uint16_t t = rx.tail.load(std::memory_order_acquire);
    const std::uint16_t p = rx.ptr.load(std::memory_order_acquire);
    // At tail 99 and ptr 0 the level is 99, so the new byte is the one lost and the unread ones
    // stay as they are.
    if (fill_level(t, p, length) >= length - 1) return;
    rx.rxbuf[t].store(byte, std::memory_order_relaxed);
    // Moving tail is what publishes the byte: the release pairs with the acquire loads in rxcheck
    // and rxreceive, so the slot must be written before it.
    if (rx.tail.compare_exchange_strong(t, advance(t, length), std::memory_order_acq_rel)) {
      return;
    }
  }
}

int rxcheck(Link& link) {
  link.host().line_flush();
  const RxRing& rx = link.rx;
  return rx.tail.load(std::memory_order_acquire) != rx.ptr.load(std::memory_order_relaxed) ? 1 : 0;
}

int rxreceive(Link& link) {
  RxRing& rx = link.rx;
  const std::uint16_t p = rx.ptr.load(std::memory_order_relaxed);
  if (p == rx.tail.load(std::memory_order_acquire)) return 0;
  const std::uint8_t byte = rx.rxbuf[p].load(std::memory_order_relaxed);
  // The slot is given back only after its byte has been read; moved earlier, ptr would let rxint
  // overwrite it.
  rx.ptr.store(advance(p, rx.size.load()), std::memory_order_release);
  return byte;
}

// Moves tail back rather than ptr forward, which makes this a second writer of tail beside rxint.
void rxflush(Link& link) { link.rx.tail.store(link.rx.ptr.load(), std::memory_order_release); }

int sndstart(Link& link, std::uint8_t c) {
  TxQueue& tx = link.tx;
  const std::uint16_t length = tx.txbsiz.load();
  const std::uint16_t t = tx.t_tail.load(std::memory_order_relaxed);
  if (fill_level(t, tx.t_ptr.load(std::memory_order_acquire), length) >= length - 1) return 0;
  tx.txbuf[t].store(c, std::memory_order_relaxed);
  tx.t_tail.store(advance(t, length), std::memory_order_release);
  return 1;
}

std::size_t sndstart_bytes(Link& link, const std::uint8_t* bytes, std::size_t count) {
  TxQueue& tx = link.tx;
  const std::uint16_t length = tx.txbsiz.load();
  std::uint16_t t = tx.t_tail.load(std::memory_order_relaxed);
  // With both positions at 519 the level is 0 and 519 bytes fit; 181 bytes then fill slot 519 and
  // slots 0 to 179, leaving tail at 180.
  const std::size_t free =
      length - 1U - fill_level(t, tx.t_ptr.load(std::memory_order_acquire), length);
  const std::size_t n = std::min(count, free);
  for (std::size_t i = 0; i < n; ++i) {
    tx.txbuf[t].store(bytes[i], std::memory_order_relaxed);
    t = advance(t, length);
  }
  // One store after the loop makes the whole block visible to txflash at once.
  tx.t_tail.store(t, std::memory_order_release);
  return n;
}

void txflash(Link& link) {
  TxQueue& tx = link.tx;
  Host& host = link.host();
  // The queue's slots are atomics, so a run is copied into plain bytes for the host; a piece never
  // exceeds the queue's length.
  std::array<std::uint8_t, std::tuple_size_v<decltype(tx.txbuf)>> piece;
  for (;;) {
    const std::uint16_t p = tx.t_ptr.load(std::memory_order_relaxed);
    const std::uint16_t t = tx.t_tail.load(std::memory_order_acquire);
    if (p == t) return;
    // Asked before each piece and only when something is queued; on a change the bytes stay queued
    // for a later call.
    if (host.line_dcd_changed()) return;
    const std::uint16_t length = tx.txbsiz.load();
    // The bytes from p up to the tail, or up to the ring's end where the tail has wrapped.
    const std::uint16_t end = t > p ? t : length;
    // With p 519 and t 180, the first pass sends slot 519 alone and the second sends slots 0 to
    // 179.
    if (end - p == 1) {
      host.line_put(tx.txbuf[p].load(std::memory_order_relaxed));
    } else {
      for (std::uint16_t i = p; i < end; ++i) {
        piece[i - p] = tx.txbuf[i].load(std::memory_order_relaxed);
      }
      host.line_put_bytes(piece.data(), end - p);
    }
    // A piece that ran to the ring's end puts t_ptr back at 0, where the next pass goes on.
    tx.t_ptr.store(end >= length ? 0 : end, std::memory_order_release);
  }
}

}  // namespace tuflash
