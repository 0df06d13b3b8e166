// Helpers shared by the end-to-end tests: a pseudo-terminal pair that plays the serial
// line, and the parameter files the tests start from.
#pragma once

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "pty_session.h"

namespace tuflash::e2e {

// A pseudo-terminal whose slave side tuflash opens as its serial device; the test reads
// and writes the T/U's side on the master.
class LinePty {
 public:
  LinePty() {
    if (openpty(&master_, &slave_, nullptr, nullptr, nullptr) == 0) {
      path_ = ttyname(slave_);
      struct termios t {};
      tcgetattr(slave_, &t);
      cfmakeraw(&t);
      tcsetattr(slave_, TCSANOW, &t);
    }
  }
  ~LinePty() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
  }
  const std::string& path() const { return path_; }
  int master() const { return master_; }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

// The four required line settings.
inline constexpr const char* kMinimalParameters = "20:9600\n21:0\n22:1\n23:8\n";

inline std::string tuflash_bin() { return TUFLASH_BIN; }

}  // namespace tuflash::e2e
