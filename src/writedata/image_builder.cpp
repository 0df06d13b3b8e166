// Builds the Write-Data file: 1 Mbyte of 0xFF, then the data records of the HEX files that
// the parameter file names, each byte at its absolute address. It shows nothing: the
// operator's dialogue around it is the screens' (screens/write_data_dialogue.h). The image
// is built in a temporary file beside the name and renamed over it once it is whole, so a
// missing HEX file, a bad record or ESC leaves the image that was there for the next writer
// run, not a part of a new one. It lives on disk only: records go in place through a small
// write-behind buffer that joins records following on from each other into one positioned
// write, and is written out before the build goes on to the next file. The HEX
// files are read a buffer at a time and each record line is scanned and decoded in one go:
// the time grows with the bytes, not with the records (the ESC test between records costs
// no system call while no key has come).
#include "writedata/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/atomic_file.h"
#include "base/dos_name.h"
#include "base/dos_text.h"
#include "base/unique_fd.h"
#include "base/write_all.h"
#include "host/host.h"
#include "settings/message_code.h"
#include "settings/run_state.h"
#include "writedata/hex_record.h"
#include "writedata/image_layout.h"

namespace tuflash {

namespace {

constexpr std::size_t kFillBlock = 1024;
constexpr int kFillBlocks = 1024;
constexpr std::size_t kRecordBuffer = 128;  // record text without ':' and line end

// Write-behind for the records. A record that goes on where the pending bytes end joins
// them, so a HEX file in address order costs one write per buffer, not one per record;
// anything else (a gap, a wrap, an overlap) writes the pending bytes out first, so bytes
// reach the file in record order and later records still win. Whoever reads records
// flushes before returning, which leaves the file exactly as if each record had been
// written on its own.
class Placer {
 public:
  Placer(int fd, const RunState& rs) : fd_(fd), rs_(rs) {}

  bool put(const char* p, std::size_t n, off_t at) {
    if (len_ == 0 || at != start_ + static_cast<off_t>(len_) || len_ + n > sizeof buf_) {
      if (!flush()) return false;
      start_ = at;
    }
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
    return true;
  }

  bool flush() {
    const std::size_t n = len_;
    len_ = 0;
    if (pwrite_all(fd_, buf_, n, start_)) return true;
    dos_io_failed(field_text(rs_.FILENAME), "write", errno);  // a full disk, say
    return false;
  }

 private:
  int fd_;
  const RunState& rs_;  // the image's name, for a write that failed
  off_t start_ = 0;
  std::size_t len_ = 0;
  char buf_[65536];
};

// Places the n bytes of the data record just decoded. Offsets past 0xFFFF wrap to the
// start of the record's own segment. Bytes that would land beyond the 1-Mbyte image (a
// segment above 0xF000) refuse the whole record before any of it is written, so the file
// never grows past 1 Mbyte.
bool place(RunState& rs, Placer& out, const char* data, int n) {
  if (n == 0) return true;
  const RecordPlacement p = place_record(rs.pa, rs.lad, n);
  if (!p.fits) return false;
  if (!out.put(data, static_cast<std::size_t>(p.head), p.at)) return false;
  return p.tail == 0 || out.put(data + p.head, static_cast<std::size_t>(p.tail), p.wrap_at);
}

// Characters before the first CR or LF of `text`, or all of them. A search for the LF
// first, then for a CR before it: memchr goes through a line many bytes at a time.
std::size_t line_length(std::string_view text) {
  const void* lf = std::memchr(text.data(), '\n', text.size());
  const auto offset = [&](const void* at) {
    return static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
  };
  const std::size_t n = lf == nullptr ? text.size() : offset(lf);
  const void* cr = std::memchr(text.data(), '\r', n);
  return cr == nullptr ? n : offset(cr);
}

// Collects a record's text after its ':' up to its line end (a CR or LF, taken and not
// kept) into `rec`, scanning what the reader has buffered rather than a byte at a time. The
// end of the file ends the last line as a line end would. False for a line longer than
// `rec` or a failed read.
bool collect_record(DosText& in, char (&rec)[kRecordBuffer], std::size_t& len) {
  len = 0;
  for (std::string_view text = in.peek(); !text.empty(); text = in.peek()) {
    // One character more than still fits tells a line that is too long.
    const std::size_t n = line_length(text.substr(0, sizeof rec - len + 1));
    if (n > sizeof rec - len) return false;
    std::memcpy(rec + len, text.data(), n);
    len += n;
    if (n < text.size()) {
      in.take(n + 1);
      return true;
    }
    in.take(n);
  }
  return !in.failed();
}

// The records of one HEX file up to its end record: 0, or the message code that stops it.
std::int16_t read_records(Host& keys, RunState& rs, Placer& out, int hex_fd) {
  DosText in(hex_fd);
  char rec[kRecordBuffer];
  for (;;) {
    // Blanks and line ends may stand between records; anything else may not. A file that
    // ends before its end record is as wrong as a read error: an end of the file after any
    // record but the end record is refused here.
    int c;
    do {
      c = in.get();
    } while (c == ' ' || c == '\n' || c == '\r');
    if (c != ':') return kMakingWriteDataError;
    std::size_t len = 0;
    if (!collect_record(in, rec, len)) return kMakingWriteDataError;
    std::int32_t addr = 0;
    int blen = 0;
    switch (get_rec(rs, rec, len, &addr, &blen)) {
      case 0:
        break;
      case 1:
        if (!place(rs, out, rec, blen)) return kMakingWriteDataError;
        if (esc_pressed(keys)) return kMakingWriteDataDiscontinued;
        break;
      case 2:
        if (esc_pressed(keys)) return kMakingWriteDataDiscontinued;
        return 0;
      default:
        return kMakingWriteDataError;
    }
  }
}

}  // namespace

int place_records(Host& keys, RunState& rs, int image_fd, int hex_fd) {
  Placer out(image_fd, rs);
  const std::int16_t code = read_records(keys, rs, out, hex_fd);
  if (!out.flush()) return outcome(rs, kMakingWriteDataError);
  return code == 0 ? 0 : outcome(rs, code);
}

int finit(Host& keys, RunState& rs, AtomicFile& image) {
  if (!image.open(field_text(rs.FILENAME))) return -1;
  char block[kFillBlock];
  std::memset(block, 0xFF, sizeof block);
  // The blocks go out through the write-behind too. ESC leaves them unwritten: the new
  // image is dropped whole.
  Placer out(image.fd(), rs);
  for (int i = 0; i < kFillBlocks; ++i) {
    if (esc_pressed(keys)) return 1;
    if (!out.put(block, sizeof block, static_cast<off_t>(i * kFillBlock))) return -1;
  }
  return out.flush() ? 0 : -1;
}

std::int16_t build_image(Host& keys, RunState& rs) {
  AtomicFile image;  // dropped, and the old file left, on every way out but the last
  const int filled = finit(keys, rs, image);
  if (filled < 0) return kMakingWriteDataError;
  if (filled == 1) return kMakingWriteDataDiscontinued;

  for (const DosName& entry : rs.HEXFILE) {
    rs.pa = 0;  // every HEX file starts in segment 0
    if (entry[0] == '\0') break;
    // HEXDRV (65), a backslash and a name (12).
    char path[80];
    std::snprintf(path, sizeof path, "%.*s\\%.*s", static_cast<int>(field_text(rs.HEXDRV).size()),
                  rs.HEXDRV.data(), static_cast<int>(strnlen(entry.data(), entry.size())),
                  entry.data());
    UniqueFd hex(dos_open(path, O_RDONLY));
    if (!hex.ok()) return kSourceFileNotFound;
    if (place_records(keys, rs, image.fd(), hex.get()) != 0) return rs.ERR;
  }
  // An old file is overwritten from its start but not shortened.
  if (!image.keep_old_bytes_from(kImageSize) || !image.commit()) return kMakingWriteDataError;
  return 0;
}

}  // namespace tuflash
