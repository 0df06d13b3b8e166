// The link trace (see trace.h).
#include "observe/trace.h"

#include <cerrno>
#include <cstring>

#include "base/tick_clock.h"
#include "observe/output_files.h"

namespace tuflash {

namespace {
// The framing that the line-control byte codes: data bits, parity, stop bits ("8N1").
std::string framing(std::uint8_t m_word) {
  // Bits 0-1 hold the data bits less 5, bit 2 the second stop bit, bits 3-4 the parity: 0x03 gives
  // "8N1", 0x1A gives "7E1".
  static const char kParity[] = {'N', 'O', 'N', 'E'};
  std::string text;
  text += static_cast<char>('5' + (m_word & 0x03));
  text += kParity[(m_word >> 3) & 0x03];
  text += (m_word & 0x04) != 0 ? '2' : '1';
  return text;
}
}  // namespace

// On failure file_ stays null, which turns the other calls into no-ops. They test file_ before
// taking the lock, so open() must come before other threads report bytes.
bool Trace::open(const std::string& path, std::string* error) {
  file_ = std::fopen(path.c_str(), "w");
  if (file_ == nullptr) {
    *error = "tuflash: cannot write the trace " + path + ": " + std::strerror(errno);
    return false;
  }
  path_ = path;
  start_ns_ = monotonic_ns();
  return true;
}

Trace::~Trace() {
  if (file_ == nullptr) return;
  // Closing writes out what is still buffered and can fail for the first time here; a failure
  // already told is not told twice.
  if (std::fclose(file_) != 0 && !failed_) output_file_failed(OutputFile::kTrace, path_, errno);
}

void Trace::check_written() {
  // The stream's error flag stays set, so one test after several writes catches a failure in any
  // of them.
  if (failed_ || !std::ferror(file_)) return;
  failed_ = true;
  output_file_failed(OutputFile::kTrace, path_, errno);
}

void Trace::flush() {
  if (failed_) return;
  if (std::fflush(file_) != 0) {
    failed_ = true;
    output_file_failed(OutputFile::kTrace, path_, errno);
  }
}

// The caller holds mutex_, which keeps the head, text and line end together. The time counts from
// open(): 1500000 ns prints as 0.001500.
void Trace::write_line(std::string_view text) {
  if (failed_) return;
  char head[64];
  std::snprintf(head, sizeof head, "%10llu %12.6f ", static_cast<unsigned long long>(ticks_.load()),
                static_cast<double>(monotonic_ns() - start_ns_) / 1e9);
  std::fputs(head, file_);
  std::fwrite(text.data(), 1, text.size(), file_);
  std::fputc('\n', file_);
  check_written();
}

void Trace::write_frame(const FrameCutter& cutter, const char* direction) {
  std::string text = direction;
  text += ' ';
  text += cutter.describe(cutter.frame());
  text += ':';
  char two[4];
  for (std::uint8_t b : cutter.frame()) {
    std::snprintf(two, sizeof two, " %02X", b);
    text += two;
  }
  write_line(text);
}

void Trace::event(std::string_view text) {
  if (file_ == nullptr) return;
  std::lock_guard lock(mutex_);
  write_line("event " + std::string(text));
  // Events are flushed at once, without waiting for an exchange to end.
  flush();
}

void Trace::line_opened(const LineSettings& settings) {
  event("line opened, " + std::to_string(settings.speed_bps) + " bit/s " +
        framing(settings.m_word));
}

void Trace::line_closed() { event("line closed"); }

void Trace::sent(std::uint8_t byte) {
  if (file_ == nullptr) return;
  std::lock_guard lock(mutex_);
  // Bytes gather in the cutter until it reports a whole frame, so a frame is stamped with the time
  // of its last byte.
  if (to_tu_.feed(byte)) write_frame(to_tu_, "PC>TU");
}

void Trace::received(std::uint8_t byte) {
  if (file_ == nullptr) return;
  std::lock_guard lock(mutex_);
  if (from_tu_.feed(byte)) write_frame(from_tu_, "TU>PC");
}

void Trace::exchange_ended() {
  if (file_ == nullptr) return;
  std::lock_guard lock(mutex_);
  // A reply cut short stays so; a frame still being sent (a data block between blocks
  // never is) would be completed by the next bytes.
  if (from_tu_.take_partial()) write_frame(from_tu_, "TU>PC");
  flush();
}

}  // namespace tuflash
