// The simulated T/U's protocol side (see responder.h).
#include "sim/responder.h"

#include <algorithm>

namespace tuflash::sim {
namespace {

// The first byte is the most significant: 0x1F 0x00 0x00 with `n` = 3 gives 0x1F0000. `n` must not
// exceed 4, or the leading bytes are shifted out of the result.
std::uint32_t big_endian(const std::uint8_t* p, int n) {
  std::uint32_t value = 0;
  for (int i = 0; i < n; ++i) value = (value << 8) | p[i];
  return value;
}

std::vector<std::uint8_t> sum_indication(std::uint32_t sum) {
  return {kFullSumIndication, static_cast<std::uint8_t>(sum >> 24),
          static_cast<std::uint8_t>(sum >> 16), static_cast<std::uint8_t>(sum >> 8),
          static_cast<std::uint8_t>(sum)};
}

}  // namespace

// A length of 1 means the frame is complete with its first byte. With the default 512-byte blocks
// a data block frame is 516 bytes: kind, three address bytes, data.
std::uint32_t frame_length(std::uint8_t kind, std::uint32_t block_size) {
  switch (kind) {
    case kWriteModeRequest:
    case kModeRequestNoAck:
    case kFullSumRequest:
      return 1;
    case kSectorSizeFrame:
      return 2;
    case kDataBlockFrame:
      return 4 + block_size;
    case kTransferSumFrame:
    case kFullSumCompare:
      return 5;
    case kEraseFrame:
      return 6;
    default:
      return 0;
  }
}

// Replies become due by comparing their tick with `now_`, so an older `tick` is ignored instead of
// making due replies wait again.
void Responder::advance_to(std::uint64_t tick) { now_ = std::max(now_, tick); }

void Responder::feed(std::uint8_t byte) {
  if (dropped_) return;
  ++counters_.bytes_in;
  // The byte that reaches the limit is counted but not parsed: with a limit of 100, only 99 bytes
  // reach the frame logic. Replies still queued are lost with the line.
  if (config_.close_after_bytes != 0 && counters_.bytes_in >= config_.close_after_bytes) {
    dropped_ = true;
    out_.clear();
    return;
  }
  // An empty `current_` means that this byte is a frame's first. Later bytes are taken as operands
  // whatever their value.
  if (current_.empty()) {
    // The block size is fixed when the frame starts: a designation cannot arrive inside it.
    current_length_ = frame_length(byte, block_size());
    if (current_length_ == 0) {
      ++counters_.ignored_bytes;
      return;
    }
    current_.reserve(current_length_);
  }
  current_.push_back(byte);
  // A one-byte frame completes in the same call that started it.
  if (current_.size() == current_length_) complete_frame();
}

void Responder::complete_frame() {
  std::vector<std::uint8_t> frame;
  // The swap leaves `current_` empty, so the next byte fed starts a new frame.
  frame.swap(current_);
  const std::uint8_t kind = frame[0];
  ++counters_.frames;
  // Counted before `send`, which compares this count with a fault's `nth`; the first frame of a
  // kind is thus number 1.
  ++counters_.by_kind[kind];
  std::vector<std::uint8_t> reply = act_on(frame);
  // The record takes over the frame's bytes, so this has to follow `act_on`; `kind` was copied out
  // earlier for `send`.
  if (config_.keep_record) frames_.push_back(Frame{kind, std::move(frame), now_});
  if (config_.drop_after_frames != 0 && counters_.frames >= config_.drop_after_frames) {
    dropped_ = true;
    out_.clear();
    return;
  }
  send(std::move(reply), kind);
}

std::vector<std::uint8_t> Responder::act_on(const std::vector<std::uint8_t>& frame) {
  switch (frame[0]) {
    case kWriteModeRequest:
      return {kWriteModeAck};
    case kModeRequestNoAck:
      return {};
    case kSectorSizeFrame: {
      const std::uint8_t code = frame[1];
      // A code outside 1..7 gives no block size; it is echoed like any other, and the block
      // size in force stays.
      if (code >= 1 && code <= 7) sector_code_ = code;
      // A run opens with a designation, so a write that the PC abandoned before its
      // transfer-sum frame leaves no stale sum for the next run.
      transfer_sum_ = 0;
      const std::uint8_t echo = config_.wrong_echo ? static_cast<std::uint8_t>(code + 1) : code;
      return {kSectorSizeAck, echo};
    }
    case kDataBlockFrame: {
      const std::uint32_t address = big_endian(&frame[1], 3);
      flash_.program(address, frame.data() + 4, frame.size() - 4);
      // Summed from the frame, not read back from the flash, so data bytes that do not fit in the
      // flash count too. The unsigned sum wraps modulo 2^32.
      for (std::size_t i = 4; i < frame.size(); ++i) transfer_sum_ += frame[i];
      return {};
    }
    case kTransferSumFrame: {
      const std::uint32_t sent = big_endian(&frame[1], 4);
      const bool match = sent == transfer_sum_;
      transfer_sum_ = 0;
      // Raised whether or not the sums agree, because the blocks were programmed as they arrived.
      flash_changed_ = true;
      if (match) {
        ++counters_.sums_matched;
        return {kWriteCompletion};
      }
      ++counters_.sums_mismatched;
      return {kWriteError, kCheckSumErrorCode};
    }
    case kEraseFrame: {
      flash_.erase(big_endian(&frame[1], 3), static_cast<std::uint16_t>(big_endian(&frame[4], 2)));
      flash_changed_ = true;
      return {kEraseCompletion};
    }
    case kFullSumRequest:
      return sum_indication(flash_.full_sum());
    case kFullSumCompare:
      // The expected sum is kept for tests; the reply is the T/U's own sum either way.
      expected_sum_ = big_endian(&frame[1], 4);
      return sum_indication(flash_.full_sum());
    default:
      return {};
  }
}

void Responder::send(std::vector<std::uint8_t> reply, std::uint8_t kind) {
  // Returning before the rules means that a silent T/U plays no faults and counts none.
  if (config_.silent) return;
  for (const ReplyFault& fault : config_.faults) {
    if (fault.kind != kind) continue;
    if (fault.nth != 0 && fault.nth != counters_.by_kind[kind]) continue;
    ++counters_.faults_played;
    if (fault.cut >= 0) {
      // The minimum keeps a cut longer than the reply from padding it with zeros.
      reply.resize(std::min(reply.size(), static_cast<std::size_t>(fault.cut)));
    } else {
      reply = fault.reply;
    }
    break;
  }
  // All bytes of a reply share one due tick. With a delay of 5, a frame completed at tick 4 is
  // answered at tick 9.
  const std::uint64_t due = now_ + config_.reply_delay_ticks;
  for (std::uint8_t b : reply) out_.push_back(Pending{b, due});
}

std::vector<std::uint8_t> Responder::take_due() {
  std::vector<std::uint8_t> bytes;
  // Only the front is tested, so a byte never overtakes one queued before it.
  while (!out_.empty() && out_.front().due <= now_) {
    bytes.push_back(out_.front().byte);
    out_.pop_front();
  }
  counters_.bytes_out += bytes.size();
  return bytes;
}

std::optional<std::uint64_t> Responder::next_due() const {
  if (out_.empty()) return std::nullopt;
  return out_.front().due;
}

// Reading clears the flag, so several changes between two calls are reported as one.
bool Responder::take_flash_changed() {
  const bool changed = flash_changed_;
  flash_changed_ = false;
  return changed;
}

}  // namespace tuflash::sim
