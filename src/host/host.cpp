// The installed host.
#include "host/host.h"

#include <cstdlib>

namespace tuflash {

namespace {
Host* installed = nullptr;

void drop_byte(std::uint8_t) {}
void no_tick() {}
bool never_sends() { return false; }
HostSink sink{drop_byte, no_tick, never_sends};
}  // namespace

void set_host_sink(const HostSink& s) { sink = s; }
const HostSink& host_sink() { return sink; }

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
