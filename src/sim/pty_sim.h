// The simulated T/U on a pseudo-terminal, for `tusim` and `tuflash --sim`: the tool opens
// the slave side as its serial device, a server thread reads the master side into the
// responder and writes the replies back. Reply delays count real ticks of 1229/1193182 s
// from the monotonic clock. The slave side is put into raw mode through a slave descriptor
// that stays open for the server's lifetime, so the settings stick and the line survives
// the tool closing and reopening it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "sim/responder.h"

namespace tuflash::sim {

class PtySim {
 public:
  PtySim() = default;
  ~PtySim() { stop(); }
  PtySim(const PtySim&) = delete;
  PtySim& operator=(const PtySim&) = delete;

  // Called in the server thread after every Write-Completion and erase, before the reply
  // is written, so whoever reads the reply finds the image already saved. Set before start;
  // it runs under the server's lock and must not call back into this PtySim.
  void set_flash_hook(std::function<void(const Flash&)> hook) { hook_ = std::move(hook); }

  // Opens the pseudo-terminal and starts serving with `config` (and `initial` as the flash
  // content, erased when null). False with the reason in `*error` when the pair cannot be
  // made. Not to be called twice without stop() between.
  bool start(const SimConfig& config, std::string* error, const Flash* initial = nullptr);
  // The slave device to hand to `tuflash --port`.
  std::string slave_path() const { return slave_path_; }
  // Ends the server thread and closes both sides; harmless when not running.
  void stop();
  bool running() const { return thread_.joinable(); }
  bool line_dropped() const { return dropped_.load(); }
  // Switches the T/U off or on. Off it reads what comes and answers nothing; on again it
  // starts as a T/U does, out of write mode with no frame begun, its flash as it was.
  void set_power(bool on);

  // Copies taken under the server's lock: safe while it serves.
  Flash flash_copy() const;
  std::vector<Frame> frames() const;
  Counters counters() const;
  // The flash itself: only while no byte is being served (e.g. after stop()).
  const Flash& flash() const;

 private:
  enum class Wake { kStop, kReadable, kOther };
  // The server thread: replies due, replies out, wait, bytes in, until stop() or a drop.
  void serve();
  // Moves the replies whose tick has come to out_; the tick of the next one, if any.
  std::optional<std::uint64_t> collect_due(std::uint64_t now_ns);
  // Writes what the master takes of out_.
  void flush_replies();
  // Whether pacing and a stall let bytes in at `now_ns`.
  bool may_read(std::uint64_t now_ns) const;
  // Waits for whatever comes first of: a byte (when reading), room for out_, the next
  // reply's tick, the end of the pace or a stall, stop().
  Wake wait(std::uint64_t now_ns, std::optional<std::uint64_t> next_due);
  // Reads what pacing and a stall allow and feeds it to the responder; false once the line
  // has dropped.
  bool feed_what_came();

  mutable std::mutex mutex_;  // guards responder_ while the thread runs
  std::optional<Responder> responder_;
  std::function<void(const Flash&)> hook_;
  UniqueFd master_;
  UniqueFd slave_;
  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::string slave_path_;
  std::thread thread_;
  std::atomic<bool> dropped_{false};
  bool powered_ = true;  // guarded by mutex_

  // The server thread's own.
  std::uint64_t start_ns_ = 0;          // tick 0 of the responder
  std::uint64_t pace_ns_ = 0;           // line time of one byte when pacing, else 0
  std::uint64_t next_read_ns_ = 0;      // when pacing lets the next byte in
  std::uint64_t stalled_until_ns_ = 0;  // reading resumes then (UINT64_MAX: never); 0: no stall
  bool stall_pending_ = false;          // the stall of the configuration is still to come
  std::vector<std::uint8_t> out_;       // reply bytes not yet taken by the master
  std::uint8_t read_buf_[4096];
};

}  // namespace tuflash::sim
