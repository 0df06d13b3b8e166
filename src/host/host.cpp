// The installed host.
#include "host/host.h"

#include <cstdlib>

namespace tuflash {

namespace {
// The host of the whole program, for what is not given a unit (the observers, item 5,
// --check); a unit uses the host of its Link.
Host* installed = nullptr;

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

Host& host() {
  if (installed == nullptr) std::abort();  // a programming error: no host was installed
  return *installed;
}

void set_host(Host* h) { installed = h; }

bool esc_pressed(Host& h) { return h.kbhit() && h.getch() == kEscKey; }
bool esc_pressed() { return esc_pressed(host()); }

int wait_key(Host& h) {
  for (;;) {
    if (h.kbhit()) return h.getch();
    if (h.keys_ended()) throw InputEnded{};
    h.idle();
  }
}
int wait_key() { return wait_key(host()); }

}  // namespace tuflash
