// Builds the Write-Data file: 1 Mbyte of 0xFF with the data records of the HEX files that
// the parameter file names, each byte at its absolute address. It shows nothing: the
// operator's dialogue around it is the screens' (screens/write_data_dialogue.h). The image
// is built in a temporary file beside the name and renamed over it once it is whole, so a
// missing HEX file, a bad record or ESC leaves the image that was there for the next writer
// run, not a part of a new one. It lives on disk only, and each byte of it is written once:
// records go in place through a small write-behind buffer that joins records following on
// from each other into one positioned write and puts the 0xFF into the gaps it passes. The
// HEX files are read a buffer at a time and each record is decoded where it stands in the
// read buffer: the time grows with the bytes, not with the records (the ESC test between
// records costs no system call while no key has come).
#include "writedata/image_builder.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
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

constexpr int kFillBlocks = 1024;
constexpr std::size_t kRecordBuffer = 128;  // record text without ':' and line end
constexpr std::size_t kPlacerBuffer = 65536;

// Takes `size` bytes of disk for the file open on `fd`, so that a disk without room for
// the image is found before anything is written. True where the file system cannot
// reserve space: the writes find out then.
bool reserve_space(int fd, off_t size) {
#if defined(__linux__)
  if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, size) == 0) return true;
  return errno != ENOSPC && errno != EDQUOT && errno != EFBIG;
#else
  (void)fd;
  (void)size;
  return true;
#endif
}

// Write-behind for the records. A record that goes on where the pending bytes end joins
// them, so a HEX file in address order costs one write per buffer, not one per record;
// anything else (a gap, a wrap, an overlap) writes the pending bytes out first, so bytes
// reach the file in record order and later records still win. Whoever reads records
// flushes before returning, which leaves the file exactly as if each record had been
// written on its own.
//
// The image's 0xFF fill goes through here too, so the file is written once rather than
// filled and then written over: `filled_` is where the bytes written so far end, and a
// record that starts beyond it gets the 0xFF of the gap in front of it first; finish()
// fills from there to the image's end. A record below `filled_` overwrites bytes already
// placed, as it would in a filled file.
class Placer {
 public:
  Placer(int fd, const RunState& rs, bool fills) : fd_(fd), rs_(rs), fills_(fills) {}

  // Where a record's bytes are decoded: just behind the pending bytes, with room for 16.
  char* spare() { return buf_ + len_; }

  // Most records go on where the pending bytes end: their n bytes, decoded at spare(),
  // join them as they stand. False for any other record, whose bytes at spare() are then
  // left to put(), from a copy, as the next write may reuse that room.
  bool append_spare(std::size_t n, off_t at) {
    if (n > kMaxRecordBytes || !joins(at, n)) return false;
    len_ += n;
    end_ += static_cast<off_t>(n);
    return true;
  }

  // The 0xFF up to the image's end (when this placer fills), then the pending bytes.
  bool finish() { return (!fills_ || fill_to(kImageSize)) && flush(); }

  bool flush() {
    catch_up();
    const std::size_t n = len_;
    len_ = 0;
    end_ = -1;
    if (n == 0 || pwrite_all(fd_, buf_, n, start_)) return true;
    dos_io_failed(field_text(rs_.FILENAME), "write", errno);  // a full disk, say
    return false;
  }

  // The n bytes at p go to file offset `at`, anywhere: the gap before them filled, the
  // pending bytes written out first where they do not join them.
  bool put(const char* p, std::size_t n, off_t at) {
    catch_up();
    if (fills_ && at > filled_ && !fill_to(at)) return false;
    if (!joins(at, n)) {
      if (!flush()) return false;
      start_at(at);
    }
    std::memcpy(buf_ + len_, p, n);
    len_ += n;
    end_ += static_cast<off_t>(n);
    if (at + static_cast<off_t>(n) > filled_) filled_ = at + static_cast<off_t>(n);
    return true;
  }

 private:
  // Bytes that go on from the pending ones and still fit the buffer and the image.
  bool joins(off_t at, std::size_t n) const {
    return at == end_ && at + static_cast<off_t>(n) <= limit_;
  }

  // The pending bytes, none yet, are to start at `at`.
  void start_at(off_t at) {
    start_ = end_ = at;
    limit_ = std::min(at + static_cast<off_t>(kPlacerBuffer), off_t{kImageSize});
  }

  // Records joined by append_spare() leave filled_ behind the pending bytes' end.
  void catch_up() {
    if (len_ > 0 && end_ > filled_) filled_ = end_;
  }

  // 0xFF from filled_ up to `to`, a buffer at a time.
  bool fill_to(off_t to) {
    catch_up();
    while (filled_ < to) {
      if (len_ == kPlacerBuffer || (len_ > 0 && end_ != filled_)) {
        if (!flush()) return false;
      }
      if (len_ == 0) start_at(filled_);
      const std::size_t n = std::min(kPlacerBuffer - len_, static_cast<std::size_t>(to - filled_));
      std::memset(buf_ + len_, 0xFF, n);
      len_ += n;
      end_ += static_cast<off_t>(n);
      filled_ += static_cast<off_t>(n);
    }
    return true;
  }

  int fd_;
  const RunState& rs_;  // the image's name, for a write that failed
  bool fills_;
  off_t filled_ = 0;  // with end_, while bytes are pending: where the bytes written end
  off_t start_ = 0;
  off_t end_ = -1;   // start_ + len_ while bytes are pending, else -1, which no record joins
  off_t limit_ = 0;  // where the pending bytes must end: the buffer's room, the image's end
  std::size_t len_ = 0;
  char buf_[kPlacerBuffer + kMaxRecordBytes];  // room for a record at spare() when full
};

// Places the n bytes of the data record just decoded, which stand at out.spare(). Offsets
// past 0xFFFF wrap to the start of the record's own segment. Bytes that would land beyond
// the 1-Mbyte image (a segment above 0xF000) refuse the whole record before any of it is
// written, so the file never grows past 1 Mbyte. Out of line, as place() below is inlined
// into the loop over the records.
[[gnu::noinline]] bool place_apart(RunState& rs, Placer& out, int n) {
  const RecordPlacement p = place_record(rs.pa, rs.lad, n);
  if (!p.fits) return false;
  char data[kMaxRecordBytes];
  std::memcpy(data, out.spare(), static_cast<std::size_t>(n));
  if (!out.put(data, static_cast<std::size_t>(p.head), p.at)) return false;
  return p.tail == 0 || out.put(data + p.head, static_cast<std::size_t>(p.tail), p.wrap_at);
}

// The same, most records at the cost of a few comparisons.
inline bool place(RunState& rs, Placer& out, int n) {
  if (n == 0) return true;
  // Most records lie within their segment and the image and go on from the one before.
  const std::int32_t at = rs.pa * 16 + rs.lad;
  if (rs.lad + n <= kSegmentSize && out.append_spare(static_cast<std::size_t>(n), at)) {
    return true;
  }
  return place_apart(rs, out, n);
}

// Bytes of `v` that are zero, as their high bits; the lowest one set is the first zero
// byte (a borrow runs only upwards, from a zero byte to the bytes above it).
constexpr std::uint64_t zero_bytes(std::uint64_t v) {
  return (v - 0x0101010101010101U) & ~v & 0x8080808080808080U;
}

// Characters before the first CR or LF of `text`, or all of them: one pass, eight
// characters at a time.
std::size_t line_length(std::string_view text) {
  const char* p = text.data();
  std::size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= text.size(); i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, sizeof w);
      const std::uint64_t ends =
          zero_bytes(w ^ 0x0A0A0A0A0A0A0A0AU) | zero_bytes(w ^ 0x0D0D0D0D0D0D0D0DU);
      if (ends != 0) return i + static_cast<std::size_t>(std::countr_zero(ends)) / 8;
    }
  }
  while (i < text.size() && p[i] != '\n' && p[i] != '\r') ++i;
  return i;
}

// line_length for the rest of a record line behind its data digits: most often the two
// checksum digits and the line end, which one look tells.
std::size_t checksum_line(std::string_view rest) {
  const auto ends = [](char c) { return c == '\n' || c == '\r'; };
  if (rest.size() > 2 && ends(rest[2]) && !ends(rest[0]) && !ends(rest[1])) return 2;
  return line_length(rest);
}

// Whether the four characters at p are two characters above 0x0D (so neither CR nor LF)
// and CR LF: the checksum and the line end of most records.
bool checksum_crlf(const char* p) {
  if constexpr (std::endian::native != std::endian::little) {
    return false;
  } else {
    std::uint32_t w;
    std::memcpy(&w, p, sizeof w);
    // Bit 7 of each of the first two bytes: set for a character above 0x0D, which is
    // neither CR nor LF (others, 0x0D and below, are left to the full search).
    const std::uint32_t above_cr = ((w & 0x7F7FU) + 0x7272U) | w;
    return (w >> 16) == 0x0A0DU && (above_cr & 0x8080U) == 0x8080U;
  }
}

// Collects a record's text after its ':' up to its line end (a CR or LF, taken and not
// kept) into `rec`, for the few lines that run over the end of what the reader holds. The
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

constexpr int kGoOn = -1;  // a record placed or passed over: the next one

// The ESC test of each data and end record. While the host's alarm is down it is that one
// load; once it is up (or where the host has none) the host is asked.
class KeyTest {
 public:
  explicit KeyTest(Host& keys) : keys_(keys), alarm_(keys.key_alarm()) {
    if (alarm_ == nullptr) alarm_ = &kAlwaysUp;
  }
  bool esc() { return alarm_->load(std::memory_order_acquire) && esc_pressed(keys_); }

 private:
  // The alarm of a host that has none: every test asks the host.
  static constexpr std::atomic<bool> kAlwaysUp{true};
  Host& keys_;
  const std::atomic<bool>* alarm_;
};

// A data record of `blen` bytes decoded at out.spare(): placed, then the key test.
int take_data(KeyTest& keys, RunState& rs, Placer& out, int blen) {
  if (!place(rs, out, blen)) return kMakingWriteDataError;
  return keys.esc() ? kMakingWriteDataDiscontinued : kGoOn;
}

// One record's text (after its ':', without its line end): kGoOn, 0 at the end record, or
// the message code that stops the build.
[[gnu::noinline]] int take_record(KeyTest& keys, RunState& rs, Placer& out,
                                  std::string_view record) {
  // The data bytes are decoded straight into the write-behind buffer.
  std::int32_t addr = 0;
  int blen = 0;
  switch (get_rec(rs, record.data(), record.size(), out.spare(), &addr, &blen)) {
    case 0:
      return kGoOn;
    case 1:
      return take_data(keys, rs, out, blen);
    case 2:
      return keys.esc() ? kMakingWriteDataDiscontinued : 0;
    default:
      return kMakingWriteDataError;
  }
}

bool between_records(char c) { return c == ' ' || c == '\n' || c == '\r'; }

// Moves `pos` over the blanks and line ends in front of the next record: true when a ':'
// stands there (most often at once), false at the text's end or before anything else.
bool to_record(std::string_view text, std::size_t& pos) {
  if (pos < text.size() && text[pos] == ':') return true;
  while (pos < text.size() && between_records(text[pos])) ++pos;
  return pos < text.size() && text[pos] == ':';
}

// The records of `text` whose lines end within it, decoded where they stand, from `pos`
// on: kGoOn with `pos` where the rest begins (the text's end, or the ':' of a record whose
// line goes on beyond it), 0 at the end record, or the message code that stops the build.
// Blanks and line ends may stand between records; anything else may not.
int take_buffered(KeyTest& keys, RunState& rs, Placer& out, std::string_view text,
                  std::size_t& pos) {
  for (;;) {
    if (!to_record(text, pos)) return pos == text.size() ? kGoOn : kMakingWriteDataError;
    // One character more than the record buffer holds tells a line that is too long.
    const std::string_view window(text.data() + pos + 1,
                                  std::min(text.size() - pos - 1, kRecordBuffer + 1));
    // The usual data record is decoded before its line end is known: its digits hold none,
    // so the search starts behind them.
    // Until the line is known to end in reach, the record counts as not yet decoded.
    const std::int32_t lad = rs.lad;
    std::int32_t addr = 0;
    int blen = 0;
    const std::size_t digits =
        get_data_rec(rs, window.data(), window.size(), out.spare(), &addr, &blen);
    // Most lines end in the two checksum digits and CR LF, which one load tells; the LF
    // is then passed over with them.
    if (digits > 0 && window.size() >= digits + 4 && checksum_crlf(window.data() + digits)) {
      const int code = take_data(keys, rs, out, blen);
      if (code != kGoOn) return code;
      pos += 1 + digits + 4;
      continue;
    }
    const std::size_t n =
        digits > 0 ? digits + checksum_line(window.substr(digits)) : line_length(window);
    if (n == window.size() && pos + 1 + n == text.size()) {  // it goes on beyond
      rs.lad = lad;
      return kGoOn;
    }
    if (n > kRecordBuffer) {
      rs.lad = lad;
      return kMakingWriteDataError;
    }
    const int code = digits > 0 ? take_data(keys, rs, out, blen)
                                : take_record(keys, rs, out, window.substr(0, n));
    if (code != kGoOn) return code;
    pos += n + 2;
  }
}

// The records of one HEX file up to its end record: 0, or the message code that stops it.
// A file that ends before its end record is as wrong as a read error.
std::int16_t read_records(Host& host, RunState& rs, Placer& out, int hex_fd) {
  KeyTest keys(host);
  DosText in(hex_fd);
  for (;;) {
    const std::string_view text = in.peek();
    if (text.empty()) return kMakingWriteDataError;  // the end, or a failed read
    std::size_t pos = 0;
    int code = take_buffered(keys, rs, out, text, pos);
    if (code != kGoOn) return static_cast<std::int16_t>(code);
    in.take(pos);
    if (pos == text.size()) continue;
    // A record whose line runs over the end of what the reader holds: put together here.
    in.take(1);
    char rec[kRecordBuffer];
    std::size_t len = 0;
    if (!collect_record(in, rec, len)) return kMakingWriteDataError;
    code = take_record(keys, rs, out, std::string_view(rec, len));
    if (code != kGoOn) return static_cast<std::int16_t>(code);
  }
}

}  // namespace

int place_records(Host& keys, RunState& rs, int image_fd, int hex_fd) {
  Placer out(image_fd, rs, false);
  const std::int16_t code = read_records(keys, rs, out, hex_fd);
  if (!out.flush()) return outcome(rs, kMakingWriteDataError);
  return code == 0 ? 0 : outcome(rs, code);
}

int finit(Host& keys, RunState& rs, AtomicFile& image) {
  if (!image.open(field_text(rs.FILENAME))) return -1;
  // The 0xFF goes out with the records (Placer), each byte written once. The space is
  // taken now, so a disk without room for the image still fails here, before any HEX
  // file is read; a file system that cannot reserve space finds out at the writes.
  if (!reserve_space(image.fd(), kImageSize)) {
    dos_io_failed(field_text(rs.FILENAME), "write", errno);
    return -1;
  }
  // The key test of each 1024-byte block of the fill. ESC leaves the new image unwritten:
  // it is dropped whole.
  for (int i = 0; i < kFillBlocks; ++i) {
    if (esc_pressed(keys)) return 1;
  }
  return 0;
}

std::int16_t build_image(Host& keys, RunState& rs) {
  AtomicFile image;  // dropped, and the old file left, on every way out but the last
  const int filled = finit(keys, rs, image);
  if (filled < 0) return kMakingWriteDataError;
  if (filled == 1) return kMakingWriteDataDiscontinued;

  // One write-behind for every HEX file, which fills the gaps with 0xFF as it passes them.
  Placer out(image.fd(), rs, true);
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
    if (const std::int16_t code = read_records(keys, rs, out, hex.get()); code != 0) {
      outcome(rs, code);
      return code;
    }
  }
  if (!out.finish()) return kMakingWriteDataError;
  // An old file is overwritten from its start but not shortened.
  if (!image.keep_old_bytes_from(kImageSize) || !image.commit()) return kMakingWriteDataError;
  return 0;
}

}  // namespace tuflash
