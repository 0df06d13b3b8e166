// --progress: while a writer run walks its area list, one line below the run's message
// tells the entry (k of n and its kind), the bytes of the area sent, the run's bytes sent
// of its total, the rate and the time left at the line's speed. On a terminal the line is
// drawn again in place at least every 250 ms and left in its final state when the walk
// ends; on other output one plain line per entry is printed instead, when the entry ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "console/area_walk.h"
#include "console/line_tap.h"
#include "console/run_watch.h"

namespace tuflash {

class Progress final : public LineObserver, public RunWatch {
 public:
  explicit Progress(bool terminal) : terminal_(terminal) {}

  // RunWatch
  void walk_begin() override;
  void entry_begin(int index) override;
  void entry_end(int index, bool ok) override;
  void walk_end() override;
  // LineObserver (the foreground's bytes and waits)
  void line_opened(const LineSettings& settings) override { speed_bps_ = settings.speed_bps; }
  void sent(std::uint8_t byte) override;
  void waiting() override { draw_if_due(); }

  // The progress line for the state now, without line end (for tests and the plain form).
  std::string line() const;

 private:
  void draw_if_due();
  void draw();
  bool terminal_;
  std::atomic<bool> walking_{false};  // also read by the tick while it sends mode requests
  std::vector<WalkedEntry> entries_;
  int current_ = -1;
  std::uint64_t area_sent_ = 0;
  std::uint64_t run_sent_ = 0;
  std::uint64_t run_total_ = 0;
  std::int64_t start_ns_ = 0;
  std::int64_t drawn_ns_ = 0;
  std::uint32_t speed_bps_ = 0;
  std::uint32_t block_size_ = 512;
  FrameCutter to_tu_{FrameCutter::Direction::kToTu};
};

}  // namespace tuflash
