// The base of every host that sits in front of another (the line tap, the run without an
// operator): each call goes on to the host it wraps, so that a wrapper overrides only what
// it changes and a call it does not know of (a line that is lost or full, the host's own
// line for the operator) still reaches the host that can answer it. A wrapper that left one
// out would answer with Host's default ("never lost, always room") and hide what the host
// below knew. host_wrapper_test.cpp fails when Host gains a call that is not forwarded here.
// A wrapper that answers kbhit() itself answers key_alarm() too.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "host/host.h"

namespace tuflash {

// `inner` must outlive the wrapper.
class HostWrapper : public Host {
 public:
  explicit HostWrapper(Host& inner) : inner_(inner) {}

  void set_sink(HostSink* sink) override { inner_.set_sink(sink); }
  void line_open(const LineSettings& settings) override { inner_.line_open(settings); }
  void line_put(std::uint8_t byte) override { inner_.line_put(byte); }
  void line_put_bytes(const std::uint8_t* bytes, std::size_t count) override {
    inner_.line_put_bytes(bytes, count);
  }
  void line_flush() override { inner_.line_flush(); }
  std::size_t line_unsent() override { return inner_.line_unsent(); }
  bool line_dcd_changed() override { return inner_.line_dcd_changed(); }
  void line_close() override { inner_.line_close(); }
  std::size_t line_room() override { return inner_.line_room(); }
  bool line_lost() override { return inner_.line_lost(); }
  bool line_ready() override { return inner_.line_ready(); }
  void tick_run(bool on) override { inner_.tick_run(on); }
  void idle(std::uint32_t quiet_ticks, bool watch_keys) override {
    inner_.idle(quiet_ticks, watch_keys);
  }
  bool kbhit() override { return inner_.kbhit(); }
  int getch() override { return inner_.getch(); }
  bool keys_ended() override { return inner_.keys_ended(); }
  const std::atomic<bool>* key_alarm() override { return inner_.key_alarm(); }
  int line_getc() override { return inner_.line_getc(); }
  std::string take_notice() override { return inner_.take_notice(); }
  bool interrupted() override { return inner_.interrupted(); }
  void out(std::string_view text) override { inner_.out(text); }
  void clear_screen() override { inner_.clear_screen(); }
  void hide_cursor() override { inner_.hide_cursor(); }
  void show_cursor() override { inner_.show_cursor(); }
  void colour15() override { inner_.colour15(); }

 protected:
  Host& inner() const { return inner_; }

 private:
  Host& inner_;
};

}  // namespace tuflash
