// The line tap (see line_tap.h).
#include "observe/line_tap.h"

#include <cstdio>

#include "protocol/wire.h"

namespace tuflash {

// Registers nothing with the host: the observers hear bytes sent at once, but received bytes and
// ticks only after the logic calls set_sink().
TapHost::TapHost(Host& inner, std::vector<LineObserver*> observers)
    : HostWrapper(inner), front_(*this), observers_(std::move(observers)) {}

TapHost::~TapHost() {
  // The host wrapped may go on calling back: hand it the logic's sink again.
  if (HostSink* logic = logic_.load(); logic != nullptr) inner().set_sink(logic);
}

// The observers go in front of whatever the logic registers.
void TapHost::set_sink(HostSink* sink) {
  // Front calls through logic_ without a null test, so the order matters both ways: on removal the
  // host lets go of front_ before logic_ is cleared, on setting logic_ is filled before the host
  // learns of front_.
  if (sink == nullptr) {
    inner().set_sink(nullptr);
    logic_ = nullptr;
  } else {
    logic_ = sink;
    inner().set_sink(&front_);
  }
}

// Observers come first, so whatever the logic sends in answer from inside received() is told to
// them after the byte that caused it.
void TapHost::Front::received(std::uint8_t byte) {
  for (LineObserver* o : tap_.observers_) o->received(byte);
  tap_.logic_.load()->received(byte);
}

void TapHost::Front::tick() {
  for (LineObserver* o : tap_.observers_) o->tick();
  tap_.logic_.load()->tick();
}

bool TapHost::Front::tick_sends() { return tap_.logic_.load()->tick_sends(); }

void TapHost::line_open(const LineSettings& settings) {
  inner().line_open(settings);
  for (LineObserver* o : observers_) o->line_opened(settings);
}

void TapHost::tell(std::string_view text) {
  for (LineObserver* o : observers_) o->line_event(text);
}

// lost_told_ latches the loss: with the host answering true twice, only the first call tells "line
// lost", while the caller gets true both times.
bool TapHost::line_lost() {
  const bool lost = inner().line_lost();
  if (lost && !lost_told_) tell("line lost");
  lost_told_ = lost_told_ || lost;
  return lost;
}

bool TapHost::line_ready() {
  const bool ready = inner().line_ready();
  // Ready after a loss: the device was opened again.
  if (ready && lost_told_ && !inner().line_lost()) {
    // Arms line_lost() again, so that a second loss is told too.
    lost_told_ = false;
    tell("line back");
  }
  return ready;
}

// The notice is taken from the host once and kept, since taking it may use it up; the caller gets
// it unchanged.
std::string TapHost::take_notice() {
  std::string notice = inner().take_notice();
  if (!notice.empty()) tell(notice);
  return notice;
}

// Told before the host has the byte, so that a quick reply on the receive thread cannot reach the
// observers ahead of it.
void TapHost::line_put(std::uint8_t byte) {
  for (LineObserver* o : observers_) o->sent(byte);
  inner().line_put(byte);
}

void TapHost::line_put_bytes(const std::uint8_t* bytes, std::size_t count) {
  // The observers get the whole block byte by byte, as from line_put(), before the host gets any
  // of it.
  for (std::size_t i = 0; i < count; ++i) {
    for (LineObserver* o : observers_) o->sent(bytes[i]);
  }
  inner().line_put_bytes(bytes, count);
}

void TapHost::line_close() {
  inner().line_close();
  for (LineObserver* o : observers_) o->line_closed();
}

// The end of the exchange is told only after the host was asked to stop the tick.
void TapHost::tick_run(bool on) {
  inner().tick_run(on);
  if (!on) {
    for (LineObserver* o : observers_) o->exchange_ended();
  }
}

void TapHost::idle(std::uint32_t quiet_ticks, bool watch_keys) {
  for (LineObserver* o : observers_) o->waiting();
  // With a limit of 242, a wait of 1000 ticks is cut to 242 and one of 100 stays; idle() may thus
  // return before the time asked for.
  if (longest_wait_ != 0 && quiet_ticks > longest_wait_) quiet_ticks = longest_wait_;
  inner().idle(quiet_ticks, watch_keys);
}

// --- frames -------------------------------------------------------------------------------

std::size_t FrameCutter::length_of(std::uint8_t kind) const {
  // The direction must be known first, as both sides use the same values: 0x84 starts a 5-byte
  // transfer sum towards the T/U but a 2-byte ACK from it.
  if (direction_ == Direction::kToTu) {
    switch (kind) {
      case kSectorSizeCommand:
        return 2;
      case kDataBlockCommand:
        // Kind, three address bytes, then the data: 132 bytes in all with blocks of 128.
        return 4 + block_size_;
      case kTransferSumCommand:
      case kFullCheckCompareCommand:
        return 5;
      case kBlockEraseCommand:
        return 6;
      default:  // the mode requests, the Full Check-Sum request, and bytes of no frame
        return 1;
    }
  }
  switch (kind) {
    case kWriteErrorReply:
    case kSectorSizeAck:
    case kEraseErrorReply:
      return 2;
    case kFullCheckSumReply:
      return 5;
    default:
      return 1;
  }
}

// An unknown first byte has length 1 and completes at once, so stray bytes never hold up the
// frames after them.
bool FrameCutter::feed(std::uint8_t byte) {
  partial_.push_back(byte);
  if (partial_.size() < length_of(partial_[0])) return false;
  frame_.swap(partial_);
  partial_.clear();
  // Only a complete designation with a code in range changes the length, from the next data block
  // on; another code leaves the old length in force.
  if (direction_ == Direction::kToTu && frame_[0] == kSectorSizeCommand && frame_[1] >= 1 &&
      frame_[1] <= kLargestSectorCode) {
    block_size_ = static_cast<std::uint32_t>(tuflash::block_size(frame_[1]));
  }
  return true;
}

bool FrameCutter::take_partial() {
  if (partial_.empty()) return false;
  frame_.swap(partial_);
  partial_.clear();
  return true;
}

// Needs at least one byte in `f`. A data block is judged by the block size now in force, so
// describe it before feeding a later designation.
std::string FrameCutter::describe(const std::vector<std::uint8_t>& f) const {
  auto u24 = [&](std::size_t at) { return unsigned{f[at]} << 16 | f[at + 1] << 8 | f[at + 2]; };
  // Widened to unsigned before the shift, since a first byte such as A5 would not fit a signed
  // int: A5 00 00 01 gives A5000001.
  auto u32 = [&](std::size_t at) {
    return unsigned{f[at]} << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
  };
  char text[96];
  // Frames cut short leave here, which keeps the fixed indexes below within `f`.
  const bool whole = f.size() == length_of(f[0]);
  if (!whole) {
    std::snprintf(text, sizeof text, "incomplete frame, %zu of %zu bytes", f.size(),
                  length_of(f[0]));
    return text;
  }
  if (direction_ == Direction::kToTu) {
    switch (f[0]) {
      case kWriteModeRequest:
        return "mode request";
      case kPlainModeRequest:
        return "mode request without ACK";
      case kSectorSizeCommand:
        std::snprintf(text, sizeof text, "sector-size designation code %u", f[1]);
        return text;
      case kDataBlockCommand: {
        unsigned sum = 0;
        // The sum skips the 4-byte header: 128 bytes of 01 give 00000080.
        for (std::size_t i = 4; i < f.size(); ++i) sum += f[i];
        std::snprintf(text, sizeof text, "data block %06X %zu bytes sum %08X", u24(1), f.size() - 4,
                      sum);
        return text;
      }
      case kTransferSumCommand:
        std::snprintf(text, sizeof text, "transfer sum %08X", u32(1));
        return text;
      case kBlockEraseCommand:
        std::snprintf(text, sizeof text, "block erase %06X operand %04X", u24(1),
                      unsigned{f[4]} << 8 | f[5]);
        return text;
      case kFullCheckSumCommand:
        return "Full Check-Sum request";
      case kFullCheckCompareCommand:
        std::snprintf(text, sizeof text, "Full Check-Sum comparison %08X", u32(1));
        return text;
      default:
        return "byte";
    }
  }
  switch (f[0]) {
    case kWriteModeAck:
      return "Write-Mode ACK";
    case kWriteCompletion:
      return "Write-Completion";
    case kWriteErrorReply:
      std::snprintf(text, sizeof text, "write error code %u", f[1]);
      return text;
    case kSectorSizeAck:
      std::snprintf(text, sizeof text, "Sector-Size ACK code %u", f[1]);
      return text;
    case kEraseCompletion:
      return "Erase-Completion";
    case kFullCheckSumReply:
      std::snprintf(text, sizeof text, "Full Check-Sum %08X", u32(1));
      return text;
    case kEraseErrorReply:
      std::snprintf(text, sizeof text, "erase error code %u", f[1]);
      return text;
    default:
      return "byte";
  }
}

}  // namespace tuflash
