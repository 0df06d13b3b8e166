// The serial line is given back as it was found: whatever speed, framing and mode the
// device had before tuflash opened it, it has again after the program ends, on every way
// out that a handler can see (END, the end of --run, a terminal closed, SIGTERM in an
// exchange).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "posix/linux_termios.h"
#include "sim/pty_sim.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kEsc = "\x1b";

// A terminal's cooked mode, quite unlike the raw line of a run: 7 bits with even parity,
// echo, line editing, signals, output processing, a carrier to wait for, and a read that
// returns after half a second.
void set_cooked(int fd, speed_t speed) {
  struct termios t {};
  ASSERT_EQ(tcgetattr(fd, &t), 0);
  t.c_iflag = BRKINT | ICRNL | IXON;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
  t.c_cflag = (t.c_cflag & ~(CSIZE | CLOCAL | CSTOPB | PARODD)) | CS7 | PARENB | CREAD;
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
}

TEST(SerialLine, IsGivenBackAsItWasFound) {
  enum class End { kMenuEnd, kRunEnds, kHangUp, kTermInExchange };
  const struct {
    const char* name;
    End end;
    std::uint32_t speed;  // found on the device; 28800 has no B-constant (termios2)
    int status;
  } cases[] = {
      {"END at the menu", End::kMenuEnd, 38400, 0},
      {"--run 7", End::kRunEnds, 28800, 0},
      {"the terminal closed at the menu", End::kHangUp, 38400, 4},
      {"SIGTERM while item 7 waits", End::kTermInExchange, 28800, 128 + SIGTERM},
  };
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), "20:115200\n21:0\n22:1\n23:8\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::PtySim sim;
    sim::SimConfig config;
    config.silent = c.end == End::kTermInExchange;
    std::string error;
    ASSERT_TRUE(sim.start(config, &error)) << error;
    // Held open here, so the pseudo-terminal keeps its settings between the opens.
    const int fd = ::open(sim.slave_path().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    set_cooked(fd, B38400);
    if (c.speed != 38400) {
      ASSERT_TRUE(linux_set_custom_speed(fd, c.speed));
    }
    struct termios before {};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    ASSERT_EQ(linux_line_speed(fd), c.speed);

    std::vector<std::string> argv{tuflash_bin(), "--port", sim.slave_path(), "TEST.DAT"};
    if (c.end == End::kRunEnds) argv.insert(argv.begin() + 1, {"--run", "7"});
    PtySession s;
    ASSERT_TRUE(s.start(argv, dir.path().string()));
    if (c.end != End::kRunEnds) {
      ASSERT_TRUE(s.wait_for("Select Number"));
      struct termios during {};
      ASSERT_EQ(tcgetattr(fd, &during), 0);
      EXPECT_EQ(during.c_lflag & ICANON, 0u) << "the run's line is raw";
      EXPECT_EQ(linux_line_speed(fd), 115200u);
    }
    switch (c.end) {
      case End::kMenuEnd:
        s.type("7\r");
        ASSERT_TRUE(s.wait_for_new("(Return to Menu with ESC key.)"));
        s.type(std::string(kEsc) + "8\r");
        break;
      case End::kRunEnds:
        break;
      case End::kHangUp:
        s.hang_up();
        break;
      case End::kTermInExchange:
        s.type("7\r");
        ASSERT_TRUE(s.wait_for_new("Calculating Full Check-Sum."));
        s.drain(Seconds(0.1));
        ::kill(s.pid(), SIGTERM);
        break;
    }
    EXPECT_EQ(s.wait_exit(), c.status) << s.text();

    struct termios after {};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
    EXPECT_EQ(linux_line_speed(fd), c.speed);
    ::close(fd);
  }
}

}  // namespace
}  // namespace tuflash::e2e
