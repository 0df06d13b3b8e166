// The progress line of a writer run (see progress.h).
#include "observe/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "base/terminal_codes.h"
#include "base/tick_clock.h"
#include "host/host.h"
#include "protocol/unit.h"
#include "protocol/wire.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {
constexpr std::int64_t kRedrawNs = 250'000'000;
// A plain line at least every 5 s: the line is measured every 250 ms, so one is due a
// little before.
constexpr std::int64_t kPlainLineNs = 4'500'000'000;
constexpr std::string_view kEraseToLineEnd = "\x1b[K";

// Bits on the wire per byte: the start bit, the data bits, parity and the stop bits.
unsigned frame_bits(const RunState& rs) {
  return 1 + 5 + (rs.BITLENGTH & 3) + (rs.PARITY != 0 ? 1 : 0) + (rs.STOPBIT >= 2.0f ? 2 : 1);
}

}  // namespace

Progress::Progress(bool terminal, std::function<std::int64_t()> now_ns)
    : terminal_(terminal), now_ns_(now_ns ? std::move(now_ns) : monotonic_ns) {}

void Progress::walk_begin(Unit& unit) {
  unit_ = &unit;
  entries_ = walk_area_list(unit.rs);
  run_total_ = 0;
  for (const WalkedEntry& e : entries_) run_total_ += e.sent_bytes();
  current_ = -1;
  area_confirmed_ = false;
  area_handed_ = 0;
  run_before_ = 0;
  handed_ = 0;
  on_wire_ = 0;
  line_drained_ = true;
  // The opening designation (code 3, blocks of 512) has just been answered: frames start
  // afresh, whatever an earlier run left half sent.
  to_tu_ = FrameCutter(FrameCutter::Direction::kToTu);
  start_ns_ = now_ns_();
  measured_ns_ = wire_ns_ = printed_ns_ = start_ns_;
  drawn_ns_ = 0;
  walking_ = true;
}

void Progress::entry_begin(Unit& /*unit*/, int index) {
  measure(now_ns_());
  if (current_ >= 0) run_before_ += area_on_wire();
  current_ = index;
  area_handed_ = 0;
  area_confirmed_ = false;
  if (terminal_) draw();
}

void Progress::entry_end(Unit& /*unit*/, int /*index*/, bool ok) {
  measure(now_ns_());
  if (ok) {
    // The T/U has answered the entry's last frame: it has every byte handed over.
    area_confirmed_ = true;
    on_wire_ = static_cast<double>(handed_);
    line_drained_ = true;
  }
  if (terminal_) {
    draw();
  } else {
    print_line();
  }
}

void Progress::walk_end(Unit& /*unit*/) {
  if (!walking_) return;
  walking_ = false;
  if (terminal_ && current_ >= 0) {
    draw();
    unit_->link.host().out("\n");
  }
}

void Progress::sent(std::uint8_t byte) {
  if (!walking_) return;
  if (line_drained_) {
    // The line was idle: what it can carry counts from this byte on.
    line_drained_ = false;
    wire_ns_ = now_ns_();
  }
  ++handed_;
  const bool data = current_ >= 0 && to_tu_.kind() == kDataBlockCommand && to_tu_.position() >= 4;
  to_tu_.feed(byte);
  if (data) {
    ++area_handed_;
    if ((area_handed_ & 0xFF) == 0) draw_if_due();
  }
}

double Progress::line_bytes_per_second() const {
  if (unit_ == nullptr) return 0;  // no walk yet: the framing is not known
  return static_cast<double>(speed_bps_) / frame_bits(unit_->rs);
}

void Progress::measure(std::int64_t now) {
  const std::uint64_t unsent = std::min<std::uint64_t>(unit_->link.host().line_unsent(), handed_);
  double wire = static_cast<double>(handed_ - unsent);
  if (!line_drained_ && speed_bps_ > 0) {
    const double carried = static_cast<double>(now - wire_ns_) / 1e9 * line_bytes_per_second();
    wire = std::min(wire, on_wire_ + std::max(0.0, carried));
  }
  on_wire_ = std::max(on_wire_, wire);
  line_drained_ = on_wire_ >= static_cast<double>(handed_);
  wire_ns_ = now;
  measured_ns_ = now;
}

std::uint64_t Progress::area_on_wire() const {
  if (current_ < 0 || current_ >= static_cast<int>(entries_.size())) return 0;
  // The bytes not yet on the wire are counted as data bytes: never more than were sent.
  const double unsent_bytes = static_cast<double>(handed_) - on_wire_;
  const auto unsent = static_cast<std::uint64_t>(std::max(0.0, unsent_bytes) + 0.999);
  std::uint64_t sent = area_handed_ - std::min(area_handed_, unsent);
  const std::uint64_t total = entries_[static_cast<std::size_t>(current_)].sent_bytes();
  if (!area_confirmed_ && total > 0 && sent >= total) sent = total - 1;
  return sent;
}

void Progress::draw_if_due() {
  if (!walking_ || current_ < 0) return;
  const std::int64_t now = now_ns_();
  if (now - measured_ns_ < kRedrawNs) return;
  measure(now);
  if (terminal_) {
    draw();
  } else if (now - printed_ns_ >= kPlainLineNs) {
    print_line();
  }
}

void Progress::draw() {
  drawn_ns_ = measured_ns_;
  unit_->link.host().out("\r" + line() + std::string(kEraseToLineEnd));
}

void Progress::print_line() {
  printed_ns_ = measured_ns_;
  unit_->link.host().out(line() + "\n");
}

std::string Progress::line() const {
  if (current_ < 0 || current_ >= static_cast<int>(entries_.size())) return "";
  const WalkedEntry& e = entries_[static_cast<std::size_t>(current_)];
  const std::uint64_t area_sent = area_on_wire();
  const std::uint64_t run_sent = run_before_ + area_sent;
  char text[200];
  int n = std::snprintf(text, sizeof text, "entry %d of %zu %s", current_ + 1, entries_.size(),
                        area_kind_name(e.kind));
  if (e.kind == 3) {
    n += std::snprintf(text + n, sizeof text - n, ": %llu/%llu bytes",
                       static_cast<unsigned long long>(area_sent),
                       static_cast<unsigned long long>(e.sent_bytes()));
  }
  const double seconds = static_cast<double>(measured_ns_ - start_ns_) / 1e9;
  const double rate = seconds > 0 ? static_cast<double>(run_sent) / seconds : 0;
  // Time left at the line's speed: each data byte travels with its start, parity and stop
  // bits, and each block with its 4-byte header.
  const std::uint64_t left = run_total_ - std::min(run_sent, run_total_);
  const double block = to_tu_.block_size();
  const double wire_bytes = static_cast<double>(left) * (block + 4) / block;
  const double per_second = line_bytes_per_second();
  const double left_s = per_second > 0 ? wire_bytes / per_second : 0;
  // The rate cut down, not rounded up, to its last digit: never more than the line did. Two
  // decimals below 10 KB/s, where one would be a tenth of a slow line's speed.
  const int decimals = rate < 10000 ? 2 : 1;
  const double scale = decimals == 2 ? 100 : 10;
  const double kb_per_s = std::floor(rate / 1000 * scale) / scale;
  std::snprintf(text + n, sizeof text - n, ", run %llu/%llu bytes, %.*f KB/s, %d:%02d left",
                static_cast<unsigned long long>(run_sent),
                static_cast<unsigned long long>(run_total_), decimals, kb_per_s,
                static_cast<int>(left_s) / 60, static_cast<int>(left_s) % 60);
  return text;
}

}  // namespace tuflash
