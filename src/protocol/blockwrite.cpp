// Block write of one write entry: the area is read from the Write-Data file one block at a
// time and streamed as data block frames with the tick off, every data byte is added to txa,
// and the transfer-sum frame closes the area. The T/U can stop the stream only with a write
// error reply, which is noticed between blocks.
#include "protocol/blockwrite.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/dos_name.h"
#include "base/unique_fd.h"
#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/wire.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"

namespace tuflash {

namespace {

constexpr std::int16_t kCannotStartTransfer = 7;
constexpr std::int16_t kReadError = 13;
constexpr std::int16_t kCannotEndTransfer = 14;
constexpr std::int16_t kNoWriteCompletion = 19;

// The Write-Data file, read-only and binary, closed on every way out. close() reports the
// outcome for the one path that looks at it.
class WriteDataFile {
 public:
  explicit WriteDataFile(std::string_view name) : fd_(dos_open(name, O_RDONLY | O_CLOEXEC)) {}

  bool is_open() const { return fd_.ok(); }

  // Reads `count` bytes at file offset `offset` into `buf`. The part that lies past the end
  // of the file reads as 0xFF, the value of unwritten flash. False on a read error.
  bool read_block(std::int32_t offset, std::uint8_t* buf, std::int32_t count) {
    if (offset < 0) return false;
    std::int32_t got = 0;
    while (got < count) {
      const ssize_t n = ::pread(fd_.get(), buf + got, static_cast<std::size_t>(count - got),
                                static_cast<off_t>(offset) + got);
      if (n < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (n == 0) break;
      got += static_cast<std::int32_t>(n);
    }
    std::memset(buf + got, 0xFF, static_cast<std::size_t>(count - got));
    return true;
  }

  bool close() { return fd_.close(); }

 private:
  UniqueFd fd_;
};

// Before each block: ESC cancels, and a byte from the T/U means it has given up on the
// stream. Returns 0 to go on with the block, else the message code.
std::int16_t check_between_blocks() {
  if (take_key() == KeyTest::kEsc) return kWritingDiscontinued;
  if (rxcheck() == 0) return 0;
  cnt30sec = 0;
  timer_start();
  if (rxreceive() == kWriteErrorReply) {
    return await_error_code(kWriteErrors, rs.ENDTIME, kReceiveError);
  }
  rxflush();
  return kReceiveError;
}

// After the transfer-sum frame: the Write-Completion, or a write error reply.
std::int16_t await_write_completion() {
  cnt30sec = 0;
  timer_start();
  const Reply reply = await_reply(rs.ENDTIME);
  if (reply.kind == Reply::kByte && reply.byte == kWriteCompletion) return 0;
  if (reply.kind == Reply::kByte && reply.byte == kWriteErrorReply) {
    return await_error_code(kWriteErrors, rs.ENDTIME, kNoWriteCompletion);
  }
  return failure(reply, kWritingDiscontinued, kNoWriteCompletion);
}

}  // namespace

void chksum(std::uint8_t a, std::uint8_t* txb) {
  rs.txa += a;
  put_sum(txb + 1, rs.txa);
}

int sndb() {
  rs.txa = 0;
  bool okf = true;
  std::array<std::uint8_t, 5> sum{kTransferSumCommand, 0, 0, 0, 0};
  std::array<std::uint8_t, 4> comd{kDataBlockCommand, 0, 0, 0};

  // A code outside 1 to 7 would give blocks the buffer cannot hold; the parameter file and the
  // initial designation never give one, so refuse it before anything is sent.
  if (rs.SECTOR < 1 || rs.SECTOR > kLargestSectorCode) {
    rs.ERR = kCannotStartTransfer;
    return -1;
  }
  WriteDataFile file(field_text(rs.FILENAME));
  if (!file.is_open()) {
    rs.ERR = kCannotStartTransfer;
    return -1;
  }

  tg_cw& entry = rs.SCW_ADR[rs.SCW_CNT];
  const std::int32_t sectsize = block_size(rs.SECTOR);
  const std::int32_t wtcnt = entry.cw_adr2 - entry.cw_adr1;
  std::int32_t blocks = wtcnt / sectsize;
  if (wtcnt % sectsize != 0 || blocks == 0) ++blocks;
  rs.txaddr = entry.cw_adr1;
  rxflush();

  std::array<std::uint8_t, kLargestBlock> buf;
  for (std::int32_t areano = 0; areano < blocks; ++areano) {
    if (const std::int16_t message = check_between_blocks(); message != 0) {
      rs.ERR = message;
      okf = false;
      break;
    }
    put_address(&comd[1], static_cast<std::uint32_t>(rs.txaddr));
    if (!file.read_block(rs.txaddr, buf.data(), sectsize)) {
      rs.ERR = kReadError;
      okf = false;
      break;
    }
    send_frame(comd);
    for (std::int32_t i = 0; i < sectsize; ++i) {
      chksum(buf[i], sum.data());
      sndstart(buf[i]);
      txflash();
    }
    rs.txaddr += sectsize;
  }
  entry.cw_chk = static_cast<std::int32_t>(rs.txa);

  if (okf) {
    send_frame(sum);
    if (const std::int16_t message = await_write_completion(); message != 0) {
      rs.ERR = message;
      okf = false;
    }
  }
  timer_stop();
  if (!file.close()) {
    rs.ERR = kCannotEndTransfer;
    return -1;
  }
  return okf ? 0 : -1;
}

}  // namespace tuflash
