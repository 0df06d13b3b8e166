// The simulated T/U's protocol side: it takes the PC's bytes one at a time, cuts them into
// frames by their first byte (the kind fixes the length; a data block's length is the block
// size of the sector-size code last designated), acts on each frame and queues the reply.
// It knows the wire and nothing of the PC's program: time is a tick count that the owner
// advances, and replies leave through `take_due` when their tick has come. The owner (the
// in-process peer or the pseudo-terminal server) moves the bytes.
//
// It keeps a record of every frame and counters for tests, and plays faults on request.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "sim/flash.h"

namespace tuflash::sim {

// The wire's bytes are named here again, not taken from protocol/wire.h, on purpose: the
// simulated T/U is an oracle written from the wire alone (it uses base/ only), so that a
// byte the PC's side gets wrong is answered as a T/U would answer it, not agreed with.

// Frame kinds, PC to T/U.
inline constexpr std::uint8_t kWriteModeRequest = 0xD6;  // answered with the Write-Mode ACK
inline constexpr std::uint8_t kModeRequestNoAck = 0xD9;  // answered with nothing
inline constexpr std::uint8_t kSectorSizeFrame = 0x82;   // + code
inline constexpr std::uint8_t kDataBlockFrame = 0x83;    // + 3 address bytes + one block
inline constexpr std::uint8_t kTransferSumFrame = 0x84;  // + 4 sum bytes
inline constexpr std::uint8_t kEraseFrame = 0x85;        // + 3 address bytes + 2 operand bytes
inline constexpr std::uint8_t kFullSumRequest = 0x86;    // answered with the Full Check-Sum
inline constexpr std::uint8_t kFullSumCompare = 0x89;    // + 4 bytes of the expected sum

// Replies, T/U to PC.
inline constexpr std::uint8_t kWriteModeAck = 0x81;
inline constexpr std::uint8_t kWriteCompletion = 0x82;
inline constexpr std::uint8_t kWriteError = 0x83;     // + T/U error code
inline constexpr std::uint8_t kSectorSizeAck = 0x84;  // + the code, echoed
inline constexpr std::uint8_t kEraseCompletion = 0x85;
inline constexpr std::uint8_t kEraseError = 0x88;         // + T/U error code
inline constexpr std::uint8_t kFullSumIndication = 0x86;  // + 4 sum bytes

inline constexpr std::uint8_t kCheckSumErrorCode = 0x03;  // after kWriteError: sums differ
inline constexpr std::uint8_t kDefaultSectorCode = 3;     // 512-byte blocks until designated

// Block size of a sector-size code: 128 << (code - 1), codes 1 to 7.
constexpr std::uint32_t block_size_of(std::uint8_t code) { return 128u << (code - 1); }

// Frame length by its first byte, 0 for a byte that starts no frame. A data block frame
// needs the block size in force.
std::uint32_t frame_length(std::uint8_t kind, std::uint32_t block_size);

// One reply changed on cue: on the `nth` frame of `kind` (counted from 1; 0: every one),
// `cut` >= 0 cuts the normal reply to that many bytes; otherwise `reply` goes out in place of
// it (empty: no reply at all). A frame kind that normally gets no reply (a data block) can
// be given one this way: {kDataBlockFrame, 3, {0x83, 0x01}} is a write error after the third.
// The frame is acted on as usual (stored, erased); only the line back changes.
struct ReplyFault {
  std::uint8_t kind = 0;
  std::uint32_t nth = 0;
  std::vector<std::uint8_t> reply;
  int cut = -1;
};

struct SimConfig {
  bool silent = false;                  // frames are acted on, but nothing is ever answered
  bool wrong_echo = false;              // the Sector-Size ACK echoes the code + 1
  std::vector<ReplyFault> faults;       // the first rule that matches a frame applies
  std::uint32_t reply_delay_ticks = 0;  // every reply leaves this many ticks after its frame
  // The line drops once this many frames have been received (0: never); the last of them
  // is acted on but not answered, and nothing after it is read.
  std::uint32_t drop_after_frames = 0;
  // The line drops once this many bytes have been received (0: never), also in the middle
  // of a frame, which is then not acted on.
  std::uint32_t close_after_bytes = 0;
  // Pseudo-terminal only: bytes are consumed no faster than a line of this many bits per
  // second (10 bits a byte) would carry them (0: as fast as they come).
  std::uint32_t pace_bps = 0;
  // Pseudo-terminal only: once this many bytes have been received (0: before the first),
  // nothing more is read for `stall_ticks` ticks (0: for ever), as a far end that stops
  // reading.
  std::optional<std::uint32_t> stall_after_bytes;
  std::uint32_t stall_ticks = 0;
  bool keep_record = true;  // keep every frame in `frames()` (with the data of every block)
};

struct Frame {
  std::uint8_t kind = 0;
  std::vector<std::uint8_t> bytes;  // the whole frame, its first byte included
  std::uint64_t tick = 0;           // when its last byte arrived
};

struct Counters {
  std::uint64_t bytes_in = 0;
  std::uint64_t bytes_out = 0;      // reply bytes handed out by take_due
  std::uint64_t ignored_bytes = 0;  // bytes that started no frame
  std::uint64_t frames = 0;
  std::array<std::uint32_t, 256> by_kind{};  // frames received, by first byte
  std::uint32_t sums_matched = 0;
  std::uint32_t sums_mismatched = 0;
  std::uint32_t faults_played = 0;
};

class Responder {
 public:
  explicit Responder(SimConfig config = {}) : config_(std::move(config)) {}

  // One byte from the PC.
  void feed(std::uint8_t byte);
  // One tick has passed; `advance_to` sets the tick count (never backwards).
  void tick() { ++now_; }
  void advance_to(std::uint64_t tick);
  std::uint64_t now() const { return now_; }

  // The reply bytes whose tick has come, in order, removed from the queue.
  std::vector<std::uint8_t> take_due();
  // The tick at which the next queued reply byte is due, if any.
  std::optional<std::uint64_t> next_due() const;

  // True once the line has dropped (SimConfig::drop_after_frames).
  bool line_dropped() const { return dropped_; }
  // True once after each Write-Completion and each erase, so the owner can save the image
  // before the reply goes out.
  bool take_flash_changed();

  Flash& flash() { return flash_; }
  const Flash& flash() const { return flash_; }
  const std::vector<Frame>& frames() const { return frames_; }
  const Counters& counters() const { return counters_; }
  SimConfig& config() { return config_; }

  std::uint8_t sector_code() const { return sector_code_; }
  std::uint32_t block_size() const { return block_size_of(sector_code_); }
  // Sum of the data bytes received since the last transfer-sum frame, modulo 2^32.
  std::uint32_t transfer_sum() const { return transfer_sum_; }
  // The expected sum of the last comparison request (kept, never compared).
  std::uint32_t expected_sum() const { return expected_sum_; }

 private:
  void complete_frame();
  std::vector<std::uint8_t> act_on(const std::vector<std::uint8_t>& frame);
  void send(std::vector<std::uint8_t> reply, std::uint8_t kind);

  struct Pending {
    std::uint8_t byte;
    std::uint64_t due;
  };

  SimConfig config_;
  Flash flash_;
  std::vector<Frame> frames_;
  Counters counters_;
  std::deque<Pending> out_;
  std::vector<std::uint8_t> current_;  // the frame being received
  std::uint32_t current_length_ = 0;
  std::uint64_t now_ = 0;
  std::uint8_t sector_code_ = kDefaultSectorCode;
  std::uint32_t transfer_sum_ = 0;
  std::uint32_t expected_sum_ = 0;
  bool dropped_ = false;
  bool flash_changed_ = false;
};

}  // namespace tuflash::sim
