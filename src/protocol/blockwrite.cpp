// Block write of one write entry: the area is read from the Write-Data file one block at a
// time and streamed as data block frames with the tick off, every data byte is added to txa,
// and the transfer-sum frame closes the area. The T/U can stop the stream only with a write
// error reply, which is noticed between blocks; ESC is looked at between blocks too, and where
// it comes while the line is full inside a block, that block is finished first.
#include "protocol/blockwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/dos_name.h"
#include "base/file_io.h"
#include "base/unique_fd.h"
#include "host/host.h"
#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/message_code.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

// The Write-Data file, read-only and binary, closed on every way out. close() reports the
// outcome for the one path that looks at it. It is read ahead in pieces of 16 Kbytes, so a
// run costs one read per 32 blocks of 512 bytes rather than one per block, and the piece
// stays small beside the rest of the process.
class WriteDataFile {
 public:
  explicit WriteDataFile(std::string_view name) : fd_(dos_open(name, O_RDONLY | O_CLOEXEC)) {}

  bool is_open() const { return fd_.ok(); }

  // Reads `count` bytes at file offset `offset` into `buf`. The part that lies past the end
  // of the file reads as 0xFF, the value of unwritten flash. False on a read error.
  bool read_block(std::int32_t offset, std::uint8_t* buf, std::int32_t count) {
    if (offset < 0 || count < 0) return false;
    const auto at = static_cast<off_t>(offset);
    const auto n = static_cast<std::size_t>(count);
    if (!holds(at, n) && !read_ahead(at, std::max(n, sizeof ahead_))) return false;
    // What the piece read holds of the block; the rest lies past the end of the file.
    const auto from = static_cast<std::size_t>(at - start_);
    const std::size_t got = from < len_ ? std::min(n, len_ - from) : 0;
    std::memcpy(buf, ahead_.data() + from, got);
    std::memset(buf + got, 0xFF, n - got);
    return true;
  }

  bool close() { return fd_.close(); }

 private:
  // The block lies within the piece read, or beyond the end of the file that it met.
  bool holds(off_t at, std::size_t n) const {
    if (at < start_) return false;
    const auto from = static_cast<std::size_t>(at - start_);
    return from + n <= (at_end_ ? sizeof ahead_ : len_) && from + n <= sizeof ahead_;
  }

  // Reads up to `want` bytes from `at` on into ahead_ (which holds at least a block).
  bool read_ahead(off_t at, std::size_t want) {
    want = std::min(want, sizeof ahead_);
    start_ = at;
    len_ = 0;
    at_end_ = false;
    while (len_ < want) {
      const ssize_t r =
          ::pread(fd_.get(), ahead_.data() + len_, want - len_, at + static_cast<off_t>(len_));
      if (r < 0) {
        if (errno == EINTR) continue;
        len_ = 0;
        return false;
      }
      if (r == 0) {
        at_end_ = true;
        break;
      }
      len_ += static_cast<std::size_t>(r);
    }
    return true;
  }

  static constexpr std::size_t kPiece = 16384;
  static_assert(kPiece >= kLargestBlock, "a piece holds the largest block");

  UniqueFd fd_;
  std::array<std::uint8_t, kPiece> ahead_;  // the file from start_ on, len_ bytes of it
  off_t start_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;  // the file ended within the piece
};

// Before each block: ESC cancels, a lost line ends the write as ENDTIME would, and a byte
// from the T/U means it has given up on the stream. Returns 0 to go on with the block, else
// the message code.
std::int16_t check_between_blocks(Unit& u) {
  if (take_key(u) == KeyTest::kEsc) return kWritingDiscontinued;
  if (rxcheck(u.link) == 0) return u.link.host().line_lost() ? kWriteCompletionNotReceived : 0;
  u.link.cnt30sec = 0;
  timer_start(u.link);
  if (rxreceive(u.link) == kWriteErrorReply) {
    return await_error_code(u, kWriteErrors, u.rs.ENDTIME, kReceiveError,
                            kWriteCompletionNotReceived);
  }
  rxflush(u.link);
  return kReceiveError;
}

// Hands the frames to the line with the tick off, as the blocks stream. A line that stops
// taking bytes is waited for on a tick started for the wait, ENDTIME long, with ESC and a lost
// line tested meanwhile; inside a frame, ESC and the time-out stop the stream only once the
// frame has gone out whole (FrameSender). False with the message code in `*message` when the
// stream ended inside a wait.
class Stream {
 public:
  explicit Stream(Unit& u) : u_(u), frame_(u) {}
  void begin(std::size_t length) { frame_.begin(length); }
  // How many of the next `want` bytes the line takes now, waiting for room where it has
  // none (one byte then); 0 with the message code in `*message` when the stream ended inside
  // the wait.
  std::size_t room(std::size_t want, std::int16_t* message) {
    if (const std::size_t n = frame_.room(want); n > 0) return n;
    Unit& u = u_;

    u.link.cnt30sec = 0;
    timer_start(u.link);
    const Reply reply = frame_.wait(u.rs.ENDTIME);
    timer_stop(u.link);
    if (reply.kind == Reply::kSent) return 1;
    *message = failure(u, reply, kWritingDiscontinued, kWriteCompletionNotReceived);
    return 0;
  }
  void put(const std::uint8_t* bytes, std::size_t count) { frame_.put(bytes, count); }
  bool send(const std::uint8_t* bytes, std::size_t count, std::int16_t* message) {
    begin(count);
    for (std::size_t i = 0; i < count;) {
      const std::size_t n = room(count - i, message);
      if (n == 0) return false;
      put(bytes + i, n);
      i += n;
    }
    return true;
  }
  // The message of an ESC or time-out that came inside the frame just finished, at whose end
  // the stream stops; 0 for none.
  std::int16_t stopped() const {
    const Reply::Kind stop = frame_.stop();
    if (stop == Reply::kSent) return 0;
    return failure(u_, {stop, 0}, kWritingDiscontinued, kWriteCompletionNotReceived);
  }

 private:
  Unit& u_;
  FrameSender frame_;
};

// Bytes of a data block frame before its data: the command and the block's address.
constexpr std::size_t kBlockHead = 4;

// One data block frame, `frame` (the head, then `size` bytes of the block), handed to the
// line in pieces as large as it has room for; every data byte is added to the transfer sum
// just before it is queued.
bool send_block(Unit& u, Stream& stream, std::uint8_t* frame, std::int32_t size,
                std::array<std::uint8_t, 5>& sum, std::int16_t* message) {
  frame[0] = kDataBlockCommand;
  put_address(&frame[1], static_cast<std::uint32_t>(u.rs.txaddr));
  const std::size_t length = kBlockHead + static_cast<std::size_t>(size);
  stream.begin(length);
  for (std::size_t i = 0; i < length;) {
    const std::size_t n = stream.room(length - i, message);
    if (n == 0) return false;
    if (i + n > kBlockHead) {
      for (std::size_t j = std::max(i, kBlockHead); j < i + n; ++j) u.rs.txa += frame[j];
      put_sum(&sum[1], u.rs.txa);
    }
    stream.put(frame + i, n);
    i += n;
  }
  return true;
}

// The number of blocks of `sectsize` bytes that cover the area: at least one, and one more
// for a part block at the end.
std::int32_t block_count(const tg_cw& entry, std::int32_t sectsize) {
  const std::int32_t wtcnt = entry.cw_adr2 - entry.cw_adr1;
  std::int32_t blocks = wtcnt / sectsize;
  if (wtcnt % sectsize != 0 || blocks == 0) ++blocks;
  return blocks;
}

// Streams the area from the Write-Data file block by block, from txaddr on. Returns 0 when
// every block went out, else the message code; an ESC or time-out inside a block ends the
// stream after that block.
std::int16_t stream_area(Unit& u, WriteDataFile& file, std::int32_t blocks, std::int32_t sectsize,
                         Stream& stream, std::array<std::uint8_t, 5>& sum) {
  std::array<std::uint8_t, kBlockHead + kLargestBlock> frame;
  for (std::int32_t areano = 0; areano < blocks; ++areano) {
    if (stream.stopped() != 0) break;
    if (const std::int16_t message = check_between_blocks(u); message != 0) return message;
    if (!file.read_block(u.rs.txaddr, &frame[kBlockHead], sectsize)) return kTransferError;
    std::int16_t message = 0;
    if (!send_block(u, stream, frame.data(), sectsize, sum, &message)) return message;
    u.rs.txaddr += sectsize;
  }
  return stream.stopped();
}

// The transfer-sum frame, then the Write-Completion, or a write error reply.
std::int16_t close_area(Unit& u, Stream& stream, const std::array<std::uint8_t, 5>& sum) {
  std::int16_t message = 0;
  if (!stream.send(sum.data(), sum.size(), &message)) return message;
  if (stream.stopped() != 0) return stream.stopped();
  u.link.cnt30sec = 0;
  timer_start(u.link);
  const Reply reply = await_reply(u, u.rs.ENDTIME);
  if (reply.kind == Reply::kByte && reply.byte == kWriteCompletion) return 0;
  if (reply.kind == Reply::kByte && reply.byte == kWriteErrorReply) {
    return await_error_code(u, kWriteErrors, u.rs.ENDTIME, kWriteCompletionNotReceived,
                            kWriteCompletionNotReceived);
  }
  return failure(u, reply, kWritingDiscontinued, kWriteCompletionNotReceived);
}

}  // namespace

void chksum(Unit& u, std::uint8_t a, std::uint8_t* txb) {
  u.rs.txa += a;
  put_sum(txb + 1, u.rs.txa);
}

int sndb(Unit& u) {
  u.rs.txa = 0;
  std::array<std::uint8_t, 5> sum{kTransferSumCommand, 0, 0, 0, 0};
  // A code outside 1 to 7 would give blocks the buffer cannot hold; the parameter file and the
  // initial designation never give one, so refuse it before anything is sent.
  if (u.rs.SECTOR < 1 || u.rs.SECTOR > kLargestSectorCode)
    return outcome(u.rs, kTransferStartError);
  WriteDataFile file(field_text(u.rs.FILENAME));
  if (!file.is_open()) return outcome(u.rs, kTransferStartError);

  tg_cw& entry = u.rs.SCW_ADR[u.rs.SCW_CNT];
  const std::int32_t sectsize = block_size(u.rs.SECTOR);
  u.rs.txaddr = entry.cw_adr1;
  u.link.host().line_ready();
  rxflush(u.link);

  Stream stream(u);
  std::int16_t message = stream_area(u, file, block_count(entry, sectsize), sectsize, stream, sum);
  entry.cw_chk = static_cast<std::int32_t>(u.rs.txa);
  if (message == 0) message = close_area(u, stream, sum);
  timer_stop(u.link);
  if (!file.close()) return outcome(u.rs, kTransferEndError);
  return outcome(u.rs, message);
}

}  // namespace tuflash
