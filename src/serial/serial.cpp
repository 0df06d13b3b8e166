// Receive ring and transmit queue of the COM1 driver.
#include "serial/serial.h"

#include "host/host.h"
#include "serial/tick.h"

namespace tuflash {

RxRing rx;
TxQueue tx;

namespace {

std::uint16_t fill_level(std::uint16_t write, std::uint16_t read, std::uint16_t length) {
  return write >= read ? write - read : write + length - read;
}

std::uint16_t advance(std::uint16_t pos, std::uint16_t length) {
  return pos + 1 >= length ? 0 : pos + 1;
}

}  // namespace

namespace {
// What the host hands its received bytes and ticks to.
class SerialSink final : public HostSink {
 public:
  void received(std::uint8_t byte) override { rxint(byte); }
  void tick() override { new_08(); }
  bool tick_sends() override { return DEF.load() == 0; }
};
}  // namespace

void serial_attach() {
  static SerialSink sink;
  host().set_sink(&sink);
}

void serial_reset() {
  serial_attach();
  rx.size = 100;
  tx.txbsiz = 520;
  tx.t_ptr = 0;
  tx.t_tail = 0;
  rx.ptr = 0;
  rx.tail = 0;
}

void rxint(std::uint8_t byte) {
  // The foreground may flush (move tail back to ptr) between our read of tail and our
  // store: the compare-and-swap notices and the byte goes in after the flush instead, so
  // a flush is never undone.
  const std::uint16_t length = rx.size.load();
  for (;;) {
    std::uint16_t t = rx.tail.load(std::memory_order_acquire);
    const std::uint16_t p = rx.ptr.load(std::memory_order_acquire);
    if (fill_level(t, p, length) >= length - 1) return;
    rx.rxbuf[t].store(byte, std::memory_order_relaxed);
    if (rx.tail.compare_exchange_strong(t, advance(t, length), std::memory_order_acq_rel)) {
      return;
    }
  }
}

int rxcheck() {
  host().line_flush();
  return rx.tail.load(std::memory_order_acquire) != rx.ptr.load(std::memory_order_relaxed) ? 1 : 0;
}

int rxreceive() {
  const std::uint16_t p = rx.ptr.load(std::memory_order_relaxed);
  if (p == rx.tail.load(std::memory_order_acquire)) return 0;
  const std::uint8_t byte = rx.rxbuf[p].load(std::memory_order_relaxed);
  rx.ptr.store(advance(p, rx.size.load()), std::memory_order_release);
  return byte;
}

void rxflush() { rx.tail.store(rx.ptr.load(), std::memory_order_release); }

int sndstart(std::uint8_t c) {
  const std::uint16_t length = tx.txbsiz.load();
  const std::uint16_t t = tx.t_tail.load(std::memory_order_relaxed);
  if (fill_level(t, tx.t_ptr.load(std::memory_order_acquire), length) >= length - 1) return 0;
  tx.txbuf[t].store(c, std::memory_order_relaxed);
  tx.t_tail.store(advance(t, length), std::memory_order_release);
  return 1;
}

void txflash() {
  for (;;) {
    const std::uint16_t p = tx.t_ptr.load(std::memory_order_relaxed);
    if (p == tx.t_tail.load(std::memory_order_acquire)) return;
    if (host().line_dcd_changed()) return;
    host().line_put(tx.txbuf[p].load(std::memory_order_relaxed));
    tx.t_ptr.store(advance(p, tx.txbsiz.load()), std::memory_order_release);
  }
}

}  // namespace tuflash
