// The installed host.
#include "host/host.h"

#include <atomic>
#include <cstdlib>

namespace tuflash {

namespace {
Host* installed = nullptr;

void drop_byte(std::uint8_t /*byte*/) {}
void no_tick() {}
bool never_sends() { return false; }

// The host's threads read these while the foreground may register another sink.
std::atomic<void (*)(std::uint8_t)> sink_received{drop_byte};
std::atomic<void (*)()> sink_tick{no_tick};
std::atomic<bool (*)()> sink_tick_sends{never_sends};
}  // namespace

void set_host_sink(const HostSink& s) {
  sink_tick_sends.store(s.tick_sends, std::memory_order_release);
  sink_tick.store(s.tick, std::memory_order_release);
  sink_received.store(s.received, std::memory_order_release);
}

HostSink host_sink() {
  return HostSink{sink_received.load(std::memory_order_acquire),
                  sink_tick.load(std::memory_order_acquire),
                  sink_tick_sends.load(std::memory_order_acquire)};
}

Host& host() {
  if (installed == nullptr) std::abort();  // a programming error: no host was installed
  return *installed;
}

void set_host(Host* h) { installed = h; }

bool esc_pressed() { return host().kbhit() && host().getch() == kEscKey; }

int wait_key() {
  for (;;) {
    if (host().kbhit()) return host().getch();
    if (host().keys_ended()) throw InputEnded{};
    host().idle();
  }
}

}  // namespace tuflash
