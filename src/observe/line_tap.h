// A host that passes everything to the real one and lets observers watch the line: every
// byte sent and received, the ticks, the end of each exchange (the tick stopped), the
// foreground's waits. --trace and --progress watch through it; without them it is not
// installed at all. Frames are cut from the bytes by their first byte as the T/U cuts them.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_wrapper.h"

namespace tuflash {

class LineObserver {
 public:
  virtual ~LineObserver() = default;
  virtual void line_opened(const LineSettings& /*settings*/) {}
  virtual void line_closed() {}
  virtual void sent(std::uint8_t /*byte*/) {}      // foreground, or the tick while it sends
  virtual void received(std::uint8_t /*byte*/) {}  // the host's receive thread
  virtual void tick() {}                           // the host's tick
  virtual void exchange_ended() {}                 // the tick was stopped
  virtual void waiting() {}                        // the foreground is about to wait
  // The host's word on the line: lost (with the host's line for the operator, naming the
  // device and the reason), back.
  virtual void line_event(std::string_view /*text*/) {}
};

// `inner` and the observers must outlive this host.
class TapHost final : public HostWrapper {
 public:
  TapHost(Host& inner, std::vector<LineObserver*> observers);
  ~TapHost() override;
  TapHost(const TapHost&) = delete;
  TapHost& operator=(const TapHost&) = delete;

  void set_sink(HostSink* sink) override;
  void line_open(const LineSettings& settings) override;
  void line_put(std::uint8_t byte) override;
  void line_put_bytes(const std::uint8_t* bytes, std::size_t count) override;
  void line_close() override;
  bool line_lost() override;
  bool line_ready() override;
  void tick_run(bool on) override;
  void idle(std::uint32_t quiet_ticks, bool watch_keys) override;
  std::string take_notice() override;

  // The longest the foreground may wait unwatched, in ticks (a progress line must be drawn
  // again at least every 250 ms); 0: as long as the logic asks.
  void set_longest_wait(std::uint32_t ticks) { longest_wait_ = ticks; }

 private:
  // What the host wrapped calls back: the observers, then the logic's sink.
  class Front final : public HostSink {
   public:
    explicit Front(TapHost& tap) : tap_(tap) {}
    void received(std::uint8_t byte) override;
    void tick() override;
    bool tick_sends() override;

   private:
    TapHost& tap_;
  };
  void tell(std::string_view text);
  // What the observers were last told: the line lost (foreground only).
  bool lost_told_ = false;
  Front front_;
  std::atomic<HostSink*> logic_{nullptr};  // the host's threads read it
  std::vector<LineObserver*> observers_;
  std::uint32_t longest_wait_ = 0;
};

// Cuts the bytes of one direction into frames.
class FrameCutter {
 public:
  enum class Direction { kToTu, kFromTu };
  explicit FrameCutter(Direction direction) : direction_(direction) {}
  // Adds a byte; true when it completes a frame, which frame() then holds.
  bool feed(std::uint8_t byte);
  // The frame last completed, or the bytes of one begun (after take_partial).
  const std::vector<std::uint8_t>& frame() const { return frame_; }
  // Bytes of a frame begun but not complete: moved to frame(); false when there are none.
  bool take_partial();
  // Where the next byte goes in its frame (0: it starts one), and the frame's kind.
  std::size_t position() const { return partial_.size(); }
  std::uint8_t kind() const { return partial_.empty() ? 0 : partial_[0]; }
  // The data block length in force, from the last sector-size designation (512 at first).
  std::uint32_t block_size() const { return block_size_; }
  // What a frame is, in words: "data block 000200 512 bytes sum 0001FE00".
  std::string describe(const std::vector<std::uint8_t>& frame) const;

 private:
  std::size_t length_of(std::uint8_t kind) const;
  Direction direction_;
  std::vector<std::uint8_t> partial_;
  std::vector<std::uint8_t> frame_;
  std::uint32_t block_size_ = 512;
};

}  // namespace tuflash
