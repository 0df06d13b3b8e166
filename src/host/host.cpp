// What every host shares: the sink before one is registered, and the key waits.
#include "host/host.h"

namespace tuflash {

namespace {
// Received bytes and ticks go nowhere until a sink is registered.
class NullSink final : public HostSink {
 public:
  void received(std::uint8_t /*byte*/) override {}
  void tick() override {}
  bool tick_sends() override { return false; }
};
}  // namespace

HostSink* Host::null_sink() {
  static NullSink none;
  return &none;
}

void Host::set_sink(HostSink* s) {
  sink_.store(s != nullptr ? s : null_sink(), std::memory_order_release);
}

void Host::line_put_bytes(const std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) line_put(bytes[i]);
}

int wait_key(Host& h) {
  for (;;) {
    if (h.kbhit()) return h.getch();
    if (h.keys_ended()) throw InputEnded{};
    h.idle();
  }
}

}  // namespace tuflash
