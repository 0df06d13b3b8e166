// --progress: while a writer run walks its area list, one line below the run's message
// tells the entry (k of n and its kind), the bytes of the area sent, the run's bytes sent
// of its total, the rate and the time left at the line's speed. On a terminal the line is
// drawn again in place at least every 250 ms and left in its final state when the walk
// ends; on other output a plain line comes when each entry ends and at least every 5 s
// while one lasts, so that a log shows a long write move.
//
// "Sent" means on the wire, not handed to the host: the bytes handed over less those the
// host says the line still holds (line_unsent), and never more than the line's speed can
// have carried since the bytes were handed over (a pseudo-terminal, or an adapter with a
// queue of its own, does not tell what it holds). An area counts as sent in full only
// once the T/U has answered its transfer sum with the Write-Completion.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "observe/line_tap.h"
#include "say/run_watch.h"
#include "writer/area_walk.h"

namespace tuflash {

class Progress final : public LineObserver, public RunWatch {
 public:
  // `now_ns`: the clock the rate and the redraws are measured on (the monotonic clock in
  // nanoseconds unless a test gives its own).
  explicit Progress(bool terminal, std::function<std::int64_t()> now_ns = {});

  // RunWatch
  void walk_begin(Unit& unit) override;
  void entry_begin(Unit& unit, int index) override;
  void entry_end(Unit& unit, int index, bool ok) override;
  void walk_end(Unit& unit) override;
  // LineObserver (the foreground's bytes and waits)
  void line_opened(const LineSettings& settings) override { speed_bps_ = settings.speed_bps; }
  void sent(std::uint8_t byte) override;
  void waiting() override { draw_if_due(); }

  // The progress line for what was last measured, without line end (for tests and the
  // plain form).
  std::string line() const;

 private:
  // Brings the bytes on the wire up to now.
  void measure(std::int64_t now);
  // Data bytes of the entry that runs now that are on the wire.
  std::uint64_t area_on_wire() const;
  // Bytes the line carries in a second at its speed and framing (0 when not known).
  double line_bytes_per_second() const;
  void draw_if_due();
  void draw();
  void print_line();

  bool terminal_;
  std::function<std::int64_t()> now_ns_;
  // The unit of the walk that began last: its host shows the line, its run state gives the
  // framing.
  const Unit* unit_ = nullptr;
  std::atomic<bool> walking_{false};  // also read by the tick while it sends mode requests
  std::vector<WalkedEntry> entries_;
  int current_ = -1;
  bool area_confirmed_ = false;    // the T/U answered the entry's transfer sum
  std::uint64_t area_handed_ = 0;  // data bytes of the entry handed to the host
  std::uint64_t run_before_ = 0;   // data bytes of the entries before it, on the wire
  std::uint64_t run_total_ = 0;
  // Every byte of the walk handed to the host, and the part of them on the wire as last
  // measured (at `wire_ns_`). While the line had sent everything, the wire starts again
  // from the next byte handed over, not from the last measurement.
  std::uint64_t handed_ = 0;
  double on_wire_ = 0;
  std::int64_t wire_ns_ = 0;
  bool line_drained_ = true;
  std::int64_t start_ns_ = 0;
  std::int64_t measured_ns_ = 0;
  std::int64_t drawn_ns_ = 0;
  std::int64_t printed_ns_ = 0;  // the last plain line
  std::uint32_t speed_bps_ = 0;
  std::uint32_t block_size_ = 512;
  FrameCutter to_tu_{FrameCutter::Direction::kToTu};
};

}  // namespace tuflash
