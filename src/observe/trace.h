// --trace FILE: every byte on the line in both directions, one frame a line where the frame
// is known, with its direction, the tick count and the monotonic time, and the host's
// events (the line opened with its settings, closed). The file is flushed at the end of
// every exchange, so a run that dies leaves it complete up to its last exchange. A write
// that fails (a full disk) is told on standard error at once and ends the trace; the run
// goes on (observe/output_files.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "observe/line_tap.h"

namespace tuflash {

class Trace final : public LineObserver {
 public:
  // Creates (or empties) `path`; false with the OS's reason in `*error`.
  bool open(const std::string& path, std::string* error);
  ~Trace() override;

  void line_opened(const LineSettings& settings) override;
  void line_closed() override;
  void line_event(std::string_view text) override { event(text); }
  void sent(std::uint8_t byte) override;
  void received(std::uint8_t byte) override;
  void tick() override { ++ticks_; }
  void exchange_ended() override;
  // A host event in words, e.g. "device /dev/ttyUSB0 opened".
  void event(std::string_view text);

 private:
  void write_frame(const FrameCutter& cutter, const char* direction);
  void write_line(std::string_view text);
  // Flushes what is written; mutex_ held.
  void flush();
  // Told and given up once a write has failed; mutex_ held.
  void check_written();
  std::mutex mutex_;  // the foreground, the tick and the receive thread all write
  std::FILE* file_ = nullptr;
  std::string path_;
  bool failed_ = false;  // a write failed: nothing more is written
  FrameCutter to_tu_{FrameCutter::Direction::kToTu};
  FrameCutter from_tu_{FrameCutter::Direction::kFromTu};
  std::atomic<std::uint64_t> ticks_{0};  // counted by the tick thread
  std::int64_t start_ns_ = 0;
};

}  // namespace tuflash
