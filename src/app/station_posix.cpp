// The station on POSIX (see station.h): a worker process per unit started with
// posix_spawn, ESC passed to it as SIGUSR1, SIGINT, SIGTERM and SIGHUP passed on as SIGINT,
// the keys from standard input, one ppoll on them all (see unit_workers_posix.h).
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/station.h"
#include "app/unit_workers_posix.h"
#include "posix/posix_host.h"

namespace tuflash {

namespace {

namespace fs = std::filesystem;

// A worker is passed ESC as this signal: it stops the item that runs at its next block
// boundary, as ESC typed would (see host_posix.cpp).
constexpr int kEscSignal = SIGUSR1;

// Standard input as the station's keys. On a terminal: no echo, a key at a time (Ctrl-C
// stays SIGINT), restored by the destructor. Otherwise a line is Enter and the end is ESC.
class StationKeys {
 public:
  StationKeys() : terminal_(::isatty(STDIN_FILENO) == 1) {
    if (terminal_ && ::tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      restore_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~StationKeys() {
    if (restore_) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  StationKeys(const StationKeys&) = delete;
  StationKeys& operator=(const StationKeys&) = delete;
  int fd() const { return ended_ ? -1 : STDIN_FILENO; }
  // What came, once fd() was readable.
  std::vector<StationKey> take() {
    char buf[256];
    const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return {};
    if (n <= 0) {  // its end, or input that cannot be read
      ended_ = true;
      return {StationKey::kEsc};
    }
    return station_keys(std::string_view(buf, static_cast<std::size_t>(n)), terminal_);
  }

 private:
  bool terminal_;
  bool restore_ = false;
  bool ended_ = false;
  termios saved_{};
};

class PosixStation final : public StationPlatform {
 public:
  UnitPorts unit_ports() const override { return posix_unit_ports(); }
  Host& no_terminal() override { return no_terminal_; }
  void begin() override {
    keys_ = std::make_unique<StationKeys>();
    signals_ = std::make_unique<StopSignals>();
    lines_ = std::make_unique<ScreenLines>(::isatty(STDOUT_FILENO) == 1);
  }
  void end() override {
    lines_.reset();
    signals_.reset();
    keys_.reset();
  }
  bool start(Worker& u, const CommandLine& cl, const fs::path& parfile, const std::string& listed,
             bool with_report, const std::vector<std::string>& extra) override {
    // The worker takes ESC (kEscSignal) once it can: held until then.
    sigset_t mask = signals_->worker_mask();
    sigaddset(&mask, kEscSignal);
    return start_worker(u, posix_worker_args(u, cl, parfile, listed, with_report, extra),
                        with_report, mask);
  }
  std::vector<StationKey> wait(const std::vector<Worker*>& units, int timeout_ms,
                               const std::string& report,
                               const std::function<void(Worker&)>& ended) override {
    if (wait_for_workers(units, keys_->fd(), timeout_ms, signals_->wait_mask(), report, ended))
      return keys_->take();
    return {};
  }
  void escape(const std::vector<Worker*>& units) override { signal_workers(units, kEscSignal); }
  void pass_stop(const std::vector<Worker*>& units) override { signal_workers(units, SIGINT); }
  int stop() const override { return signals_ ? signals_->caught() : 0; }
  const char* stop_name(int stop) const override { return StopSignals::name(stop); }
  int stop_status(int stop, int otherwise) const override {
    return StopSignals::exit_status(stop, otherwise);
  }
  bool device_present(const std::string& device) const override {
    std::error_code ec;
    return fs::exists(device, ec);
  }
  void show(const std::vector<std::string>& lines) override { lines_->show(lines); }

 private:
  PosixHost no_terminal_;
  std::unique_ptr<StationKeys> keys_;
  std::unique_ptr<StopSignals> signals_;
  std::unique_ptr<ScreenLines> lines_;
};

}  // namespace

int run_station(const CommandLine& given, const std::function<int(CommandLine)>& run_one) {
  PosixStation platform;
  return run_station(platform, given, run_one);
}

}  // namespace tuflash
