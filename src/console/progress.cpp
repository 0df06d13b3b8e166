// The progress line of a writer run (see progress.h).
#include "console/progress.h"

#include <cstdio>

#include "base/terminal_codes.h"
#include "base/tick_clock.h"
#include "host/host.h"
#include "protocol/wire.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {
// Counts the data bytes of a writer run and turns them into one status line. walk_begin must come
// first: it takes the area list and the total, and entry_begin then selects the entry that sent()
// counts for. Until an entry is selected, and after walk_end, sent bytes are ignored and timed
// redraws do nothing.
constexpr std::int64_t kRedrawNs = 250'000'000;
constexpr std::string_view kEraseToLineEnd = "\x1b[K";

}  // namespace

void Progress::walk_begin() {
  entries_ = walk_area_list();
  run_total_ = 0;
  for (const WalkedEntry& e : entries_) run_total_ += e.sent_bytes();
  walking_ = true;
  current_ = -1;
  run_sent_ = 0;
  start_ns_ = monotonic_ns();
  drawn_ns_ = 0;
}

void Progress::entry_begin(int index) {
  current_ = index;
  area_sent_ = 0;
  if (terminal_) draw();
}

void Progress::entry_end(int /*index*/, bool /*ok*/) {
  if (terminal_) {
    draw();
  } else {
    host().out(line() + "\n");
  }
}

// A second call does nothing, and a walk that ended before its first entry leaves no line behind.
void Progress::walk_end() {
  if (!walking_) return;
  walking_ = false;
  if (terminal_ && current_ >= 0) {
    draw();
    host().out("\n");
  }
}

void Progress::sent(std::uint8_t byte) {
  if (!walking_ || current_ < 0) return;
  // Judged before feed() takes the byte, while the cutter still stands at this byte's place;
  // positions 0 to 3 are the block header and do not count.
  const bool data = to_tu_.kind() == kDataBlockCommand && to_tu_.position() >= 4;
  to_tu_.feed(byte);
  if (data) {
    ++area_sent_;
    ++run_sent_;
    // The clock is read only once per 256 data bytes here.
    if ((run_sent_ & 0xFF) == 0) draw_if_due();
  }
}

void Progress::draw_if_due() {
  if (!walking_ || !terminal_ || current_ < 0) return;
  if (monotonic_ns() - drawn_ns_ >= kRedrawNs) draw();
}

void Progress::draw() {
  drawn_ns_ = monotonic_ns();
  host().out("\r" + line() + std::string(kEraseToLineEnd));
}

std::string Progress::line() const {
  if (current_ < 0 || current_ >= static_cast<int>(entries_.size())) return "";
  const WalkedEntry& e = entries_[static_cast<std::size_t>(current_)];
  char text[200];
  int n = std::snprintf(text, sizeof text, "entry %d of %zu %s", current_ + 1, entries_.size(),
                        area_kind_name(e.kind));
  if (e.kind == 3) {
    n += std::snprintf(text + n, sizeof text - n, ": %llu/%llu bytes",
                       static_cast<unsigned long long>(area_sent_),
                       static_cast<unsigned long long>(e.sent_bytes()));
  }
  const double seconds = static_cast<double>(monotonic_ns() - start_ns_) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(run_sent_) / seconds : 0;
  // Time left at the line's speed: each data byte travels with a start bit, its data
  // bits, parity and stop bits, and each block with its 4-byte header.
  const unsigned frame_bits =
      1 + 5 + (rs.BITLENGTH & 3) + (rs.PARITY != 0 ? 1 : 0) + (rs.STOPBIT >= 2.0f ? 2 : 1);
  // Capped at the total, since the unsigned difference would wrap to a huge number if more bytes
  // went out than planned.
  const std::uint64_t left = run_total_ - std::min(run_sent_, run_total_);
  // With 5120 bytes left in 512-byte blocks, 5160 travel; at 10 bits each and 9600 bps that is
  // 5.375 s, shown as 0:05.
  const double wire_bytes = static_cast<double>(left) * (block_size_ + 4) / block_size_;
  const double left_s = speed_bps_ > 0 ? wire_bytes * frame_bits / speed_bps_ : 0;
  std::snprintf(text + n, sizeof text - n, ", run %llu/%llu bytes, %.1f KB/s, %d:%02d left",
                static_cast<unsigned long long>(run_sent_),
                static_cast<unsigned long long>(run_total_), rate / 1000,
                static_cast<int>(left_s) / 60, static_cast<int>(left_s) % 60);
  return text;
}

}  // namespace tuflash
