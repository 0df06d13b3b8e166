// The POSIX host's serial line and tick, on real pseudo-terminal pairs: this side opens
// the slave as its device, the test plays the far end on the master.
#include "posix/posix_host.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "base/tick_clock.h"
#include "posix/linux_termios.h"
#include "posix/posix_serial.h"
#include "protocol/line_setup.h"
#include "protocol/unit.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/pty_session.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

using std::chrono::milliseconds;

// --- termios building -----------------------------------------------------------------

// What a fresh terminal usually has: cooked, echoing, with flow control and 7E1.
struct termios cooked() {
  struct termios t {};
  t.c_iflag = ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK | INPCK;
  t.c_oflag = OPOST | ONLCR;
  t.c_lflag = ECHO | ECHOE | ICANON | ISIG | IEXTEN;
  t.c_cflag = CS7 | PARENB | CRTSCTS | HUPCL;
  cfsetispeed(&t, B9600);
  cfsetospeed(&t, B9600);
  return t;
}

TEST(LineTermios, RawEightBitCleanWhateverWasFound) {
  const struct termios t = line_termios(cooked(), 0x03, 9600).tio;
  EXPECT_EQ(t.c_iflag & (ICRNL | IXON | IXOFF | ISTRIP | INLCR | IGNCR | BRKINT | PARMRK | INPCK),
            0u);
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ECHO | ECHOE | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(t.c_cflag & HUPCL, static_cast<tcflag_t>(HUPCL));  // not ours to change
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST(LineTermios, FramingAndSpeedTable) {
  struct Case {
    const char* name;
    std::int16_t bitlength;
    float stopbit;
    std::int16_t parity;
    std::uint32_t bps;
    tcflag_t csize;
    bool cstopb, parenb, parodd, custom;
    speed_t constant;  // when not custom
  };
  const Case cases[] = {
      {"8N1", 3, 1.0f, 0, 9600, CS8, false, false, false, false, B9600},
      {"7E1", 2, 1.0f, 3, 9600, CS7, false, true, false, false, B9600},
      {"8O2", 3, 2.0f, 1, 19200, CS8, true, true, true, false, B19200},
      {"5N1", 0, 1.0f, 0, 2400, CS5, false, false, false, false, B2400},
      {"6N1.5", 1, 1.5f, 0, 1200, CS6, false, false, false, false, B1200},
      {"28800", 3, 1.0f, 0, 28800, CS8, false, false, false, true, B0},
      {"115200", 3, 1.0f, 0, 115200, CS8, false, false, false, false, B115200},
      {"75", 3, 1.0f, 0, 75, CS8, false, false, false, false, B75},
  };
  for (const Case& c : cases) {
    const std::uint8_t word = line_control_byte(c.bitlength, c.stopbit, c.parity);
    const LineTermios lt = line_termios(cooked(), word, c.bps);
    EXPECT_EQ(lt.tio.c_cflag & CSIZE, c.csize) << c.name;
    EXPECT_EQ((lt.tio.c_cflag & CSTOPB) != 0, c.cstopb) << c.name;
    EXPECT_EQ((lt.tio.c_cflag & PARENB) != 0, c.parenb) << c.name;
    EXPECT_EQ((lt.tio.c_cflag & PARODD) != 0, c.parodd) << c.name;
    EXPECT_EQ(lt.custom_speed, c.custom) << c.name;
    if (!c.custom) {
      EXPECT_EQ(cfgetospeed(&lt.tio), c.constant) << c.name;
      EXPECT_EQ(cfgetispeed(&lt.tio), c.constant) << c.name;
    }
  }
}

TEST(LineTermios, NearestConstant) {
  EXPECT_EQ(nearest_speed_constant(28800), B19200);  // a tie goes to the slower
  EXPECT_EQ(nearest_speed_constant(14400), B9600);
  EXPECT_EQ(nearest_speed_constant(16457), B19200);
  EXPECT_EQ(nearest_speed_constant(76), B75);
  EXPECT_EQ(speed_of_constant(B57600), 57600u);
}

TEST(TickClock, DeadlinesInExactNanoseconds) {
  EXPECT_EQ(tick_offset_ns(0), 0);
  EXPECT_EQ(tick_offset_ns(1), 1030018);                      // 1.0300184 ms
  EXPECT_EQ(tick_offset_ns(1193182), 1229LL * 1000000000LL);  // exact after 1193182 ticks
  EXPECT_EQ(tick_offset_ns(1193182ULL * 1000000), 1229LL * 1000000000000000LL);  // no overflow
}

// --- on a pseudo-terminal -------------------------------------------------------------

// A fresh program state: a Unit on a PosixHost.
class PosixLine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(pty_.path().empty()); }
  void TearDown() override {
    timer_stop(unit_.link);
    host_.line_close();
  }
  void open_line(std::int32_t baud, std::int16_t bitlength, float stopbit, std::int16_t parity) {
    std::string error;
    ASSERT_TRUE(host_.open_device(pty_.path(), &error)) << error;
    unit_.rs.BAUDRATE = baud;
    unit_.rs.BITLENGTH = bitlength;
    unit_.rs.STOPBIT = stopbit;
    unit_.rs.PARITY = parity;
    ASSERT_EQ(pc_v_rsinit(unit_), 0);
  }
  // Takes bytes from the ring as the exchanges do, waiting in idle() between looks.
  std::vector<std::uint8_t> receive(std::size_t count) {
    std::vector<std::uint8_t> got;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (got.size() < count && std::chrono::steady_clock::now() < give_up) {
      if (rxcheck(unit_.link) == 1) {
        got.push_back(static_cast<std::uint8_t>(rxreceive(unit_.link)));
      } else {
        host_.idle();
      }
    }
    return got;
  }

  VirtualHostScope scope_;
  e2e::LinePty pty_;
  PosixHost host_;
  Unit unit_{host_};
};

TEST_F(PosixLine, SpeedAndStopBitsAndParityReadBackFromTheFarEnd) {
  struct Case {
    std::int32_t baud;
    float stopbit;
    std::int16_t parity;
    std::uint32_t bps;
    bool cstopb, parodd;
  };
  const Case cases[] = {
      {9600, 1.0f, 0, 9600, false, false},
      {25600, 1.0f, 0, 28800, false, false},
      {115200, 2.0f, 1, 115200, true, true},
      {75, 1.5f, 3, 75, false, false},
  };
  for (const Case& c : cases) {
    open_line(c.baud, 3, c.stopbit, c.parity);
    // termios calls on the master act on the slave's settings.
    struct termios seen;
    ASSERT_EQ(tcgetattr(pty_.master(), &seen), 0);
    EXPECT_EQ(linux_line_speed(pty_.master()), c.bps) << c.baud;
    EXPECT_EQ((seen.c_cflag & CSTOPB) != 0, c.cstopb) << c.baud;
    EXPECT_EQ((seen.c_cflag & PARODD) != 0, c.parodd) << c.baud;
    EXPECT_EQ(seen.c_oflag & OPOST, 0u);
    EXPECT_EQ(seen.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(seen.c_iflag & (IXON | ICRNL), 0u);
    pc_v_rsstop(unit_);
  }
}

TEST_F(PosixLine, AllByteValuesBothWays) {
  open_line(115200, 3, 1.0f, 0);
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);

  for (std::uint8_t b : all) {
    sndstart(unit_.link, b);
    txflash(unit_.link);
  }
  rxcheck(unit_.link);  // the receive test pushes out what the host buffered
  EXPECT_EQ(pty_.drain(), all);

  // In pieces the ring can hold, as a T/U's replies are.
  std::vector<std::uint8_t> got;
  for (int at = 0; at < 256; at += 32) {
    pty_.send(std::vector<std::uint8_t>(all.begin() + at, all.begin() + at + 32));
    const std::vector<std::uint8_t> part = receive(32);
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, all);
}

TEST_F(PosixLine, TickSendsAModeRequestOnEveryTickWhileDefIsZeroAndStops) {
  open_line(9600, 3, 1.0f, 0);
  unit_.link.cnt30sec = 0;
  unit_.link.DEF = 0;
  timer_start(unit_.link);
  std::this_thread::sleep_for(milliseconds(150));
  timer_stop(unit_.link);
  unit_.link.DEF = 1;
  const std::uint32_t ticked = unit_.link.cnt30sec.load();
  const std::vector<std::uint8_t> sent = pty_.drain();
  EXPECT_GT(ticked, 50u);
  EXPECT_LT(ticked, 400u);
  EXPECT_EQ(sent, std::vector<std::uint8_t>(ticked, kTickModeRequest));
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_EQ(unit_.link.cnt30sec.load(), ticked);  // stopped
  EXPECT_TRUE(pty_.drain(milliseconds(20)).empty());
}

TEST_F(PosixLine, IdleReturnsOnEveryTick) {
  open_line(9600, 3, 1.0f, 0);
  unit_.link.cnt30sec = 0;
  timer_start(unit_.link);
  for (int i = 0; i < 20; ++i) host_.idle();
  timer_stop(unit_.link);
  EXPECT_GE(unit_.link.cnt30sec.load(), 1u);
  EXPECT_LE(unit_.link.cnt30sec.load(), 40u);  // twenty waits, not twenty 100-ms naps
}

// A short wait (19 ticks, as a mode request's) that a byte came before ends at once, and
// the wake-up it used does not end the next wait early.
TEST_F(PosixLine, ShortWaitEndsForAByteThatCameBeforeItAndOnlyOnce) {
  open_line(9600, 3, 1.0f, 0);
  unit_.link.cnt30sec = 0;
  timer_start(unit_.link);
  pty_.send({0x82});
  while (unit_.link.rx.tail.load() == unit_.link.rx.ptr.load()) {
    std::this_thread::sleep_for(milliseconds(1));  // the receive thread has woken the host
  }
  host_.line_flush();
  const std::uint32_t before = unit_.link.cnt30sec.load();
  host_.idle(19);
  const std::uint32_t woken = unit_.link.cnt30sec.load();
  host_.idle(19);
  const std::uint32_t slept = unit_.link.cnt30sec.load();
  timer_stop(unit_.link);
  EXPECT_LT(woken - before, 10u);
  EXPECT_GE(slept - woken, 15u);
  EXPECT_EQ(rxreceive(unit_.link), 0x82);
}

// Ticks that fell due between two instants of the monotonic clock, at most and at least.
struct TickSpan {
  std::int64_t most, least;
};
TickSpan ticks_due(std::chrono::steady_clock::time_point started_before,
                   std::chrono::steady_clock::time_point started_after,
                   std::chrono::steady_clock::time_point looked_before,
                   std::chrono::steady_clock::time_point looked_after) {
  using std::chrono::nanoseconds;
  const auto per_tick = [](std::chrono::steady_clock::duration d) {
    const auto ns = static_cast<double>(std::chrono::duration_cast<nanoseconds>(d).count());
    return static_cast<std::int64_t>(ns * 1193182.0 / 1229e9);
  };
  return {per_tick(looked_after - started_before) + 1, per_tick(looked_before - started_after) - 1};
}

// The tick thread looks only every 4096 ticks while DEF is 1; a foreground that is busy and
// then looks at the line must still find every tick that fell due counted.
TEST_F(PosixLine, CountersAreCurrentWhenTheForegroundLooksAndWhenTheTickStops) {
  using clock = std::chrono::steady_clock;
  open_line(9600, 3, 1.0f, 0);
  unit_.link.cnt30sec = 0;
  unit_.link.cnt30sec2 = 0;
  unit_.link.DEF = 1;
  const auto s0 = clock::now();
  timer_start(unit_.link);
  const auto s1 = clock::now();
  std::this_thread::sleep_for(milliseconds(40));  // busy elsewhere: no idle()
  const auto l0 = clock::now();
  rxcheck(unit_.link);
  const auto l1 = clock::now();
  const TickSpan seen = ticks_due(s0, s1, l0, l1);
  EXPECT_LE(unit_.link.cnt30sec.load(), seen.most);
  EXPECT_GE(static_cast<std::int64_t>(unit_.link.cnt30sec.load()), seen.least);

  std::this_thread::sleep_for(milliseconds(40));
  const auto t0 = clock::now();
  timer_stop(unit_.link);
  const auto t1 = clock::now();
  const TickSpan run = ticks_due(s0, s1, t0, t1);
  EXPECT_LE(unit_.link.cnt30sec.load(), run.most);
  EXPECT_GE(static_cast<std::int64_t>(unit_.link.cnt30sec.load()), run.least);
  EXPECT_EQ(unit_.link.cnt30sec2.load(), unit_.link.cnt30sec.load());
}

TEST_F(PosixLine, NoModemLinesOnAPtyAndNoCarrierChange) {
  open_line(9600, 3, 1.0f, 0);
  EXPECT_FALSE(host_.line_dcd_changed());
  sndstart(unit_.link, 0x86);
  txflash(unit_.link);
  host_.line_flush();
  EXPECT_EQ(pty_.drain(), std::vector<std::uint8_t>{0x86});
}

TEST_F(PosixLine, BlockOfBytesCostsFewWriteCalls) {
  open_line(115200, 3, 1.0f, 0);
  const std::uint64_t before = host_.write_calls();
  for (int i = 0; i < 517; ++i) {
    sndstart(unit_.link, static_cast<std::uint8_t>(i));
    txflash(unit_.link);
  }
  rxcheck(unit_.link);
  EXPECT_EQ(pty_.drain().size(), 517u);
  EXPECT_LE(host_.write_calls() - before, 4u);
}

// A block larger than the host's buffer, put at one go between single bytes: every byte
// arrives, in order, in a few writes.
TEST_F(PosixLine, BlockPutArrivesWholeAndInOrder) {
  open_line(115200, 3, 1.0f, 0);
  std::vector<std::uint8_t> block(2600);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 13);
  const std::uint64_t before = host_.write_calls();
  host_.line_put(0x86);
  host_.line_put_bytes(block.data(), block.size());
  host_.line_put(0x84);
  host_.line_flush();
  std::vector<std::uint8_t> want = {0x86};
  want.insert(want.end(), block.begin(), block.end());
  want.push_back(0x84);
  EXPECT_EQ(pty_.drain(), want);
  EXPECT_LE(host_.write_calls() - before, 6u);
}

// A line that does not drain (the far end reads nothing) must not stop the tick, nor the
// foreground's waits, nor timer_stop.
TEST_F(PosixLine, TickKeepsCountingWhileTheLineIsFull) {
  open_line(9600, 3, 1.0f, 0);
  const std::uint8_t filler[4096] = {};
  while (write(host_.device_fd(), filler, sizeof filler) > 0) {
  }
  unit_.link.cnt30sec = 0;
  unit_.link.DEF = 0;
  const auto started = std::chrono::steady_clock::now();
  timer_start(unit_.link);
  // The foreground waits as a time-out loop does, for some 120 ticks of wall time (however
  // busy the machine is, the ticks that fell due are counted).
  int waits = 0;
  while (std::chrono::steady_clock::now() - started < milliseconds(125) && waits < 100000) {
    host_.idle();
    ++waits;
  }
  timer_stop(unit_.link);
  unit_.link.DEF = 1;
  EXPECT_GE(unit_.link.cnt30sec.load(), 100u);
}

// The far end goes away (an unplugged adapter, a closed pty master): nothing spins, sends
// do not hang, and the line still closes.
TEST_F(PosixLine, FarEndClosingNeitherSpinsNorHangs) {
  open_line(9600, 3, 1.0f, 0);
  pty_.close_master();
  struct timespec c0;
  struct timespec c1;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c0);
  for (int i = 0; i < 3; ++i) host_.idle();
  std::this_thread::sleep_for(milliseconds(300));
  for (int i = 0; i < 2000; ++i) {
    sndstart(unit_.link, 0x55);
    txflash(unit_.link);
  }
  host_.line_flush();
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &c1);
  const double cpu = static_cast<double>(c1.tv_sec - c0.tv_sec) +
                     static_cast<double>(c1.tv_nsec - c0.tv_nsec) / 1e9;
  EXPECT_LT(cpu, 0.2);  // a spinning receive thread would use the whole 0.6 s
  EXPECT_EQ(rxcheck(unit_.link), 0);
  EXPECT_TRUE(host_.line_lost());
  pc_v_rsstop(unit_);
  EXPECT_EQ(host_.device_fd(), -1);
}

// The device goes away under a name that comes back (an adapter plugged in again; here a
// link moved to a new pseudo-terminal): the loss wakes a waiting foreground, the next
// exchange's line_ready opens the name again with the same settings, and bytes flow.
TEST_F(PosixLine, LostDeviceIsReportedAndOpenedAgainWhenItComesBack) {
  char dir_template[] = "/tmp/tuflash_port_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string link = std::string(dir_template) + "/ttyUSB0";
  ASSERT_EQ(symlink(pty_.path().c_str(), link.c_str()), 0);
  std::string error;
  ASSERT_TRUE(host_.open_device(link, &error)) << error;
  unit_.rs.BAUDRATE = 19200;
  unit_.rs.BITLENGTH = 3;
  unit_.rs.STOPBIT = 2.0f;
  ASSERT_EQ(pc_v_rsinit(unit_), 0);
  EXPECT_TRUE(host_.line_ready());
  EXPECT_EQ(host_.lost_notice(), "");

  pty_.close_master();
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!host_.line_lost() && std::chrono::steady_clock::now() < give_up) host_.idle();
  ASSERT_TRUE(host_.line_lost());
  EXPECT_EQ(host_.line_room(), 0u);
  EXPECT_EQ(host_.lost_notice().rfind("tuflash: " + link + ": the serial device went away (", 0),
            0u)
      << host_.lost_notice();
  EXPECT_FALSE(host_.line_ready());  // the name points at nothing now

  e2e::LinePty second;
  ASSERT_EQ(unlink(link.c_str()), 0);
  ASSERT_EQ(symlink(second.path().c_str(), link.c_str()), 0);
  ASSERT_TRUE(host_.line_ready());
  EXPECT_FALSE(host_.line_lost());
  struct termios seen;
  ASSERT_EQ(tcgetattr(second.master(), &seen), 0);
  EXPECT_EQ(linux_line_speed(second.master()), 19200u);
  EXPECT_NE(seen.c_cflag & CSTOPB, 0u);
  sndstart(unit_.link, 0x86);
  txflash(unit_.link);
  rxcheck(unit_.link);
  EXPECT_EQ(second.drain(), std::vector<std::uint8_t>{0x86});
  second.send({0x86, 1, 2, 3, 4});
  EXPECT_EQ(receive(5), (std::vector<std::uint8_t>{0x86, 1, 2, 3, 4}));
  pc_v_rsstop(unit_);
  unlink(link.c_str());
  rmdir(dir_template);
}

// A far end that stops reading: the room runs out instead of line_put waiting for ever, a
// wait in idle() ends once the far end reads again, and every byte arrives in order.
TEST_F(PosixLine, FullLineHasNoRoomUntilTheFarEndReads) {
  open_line(115200, 3, 1.0f, 0);
  std::vector<std::uint8_t> sent;
  for (int guard = 0; host_.line_room() > 0 && guard < 1000000; ++guard) {
    const auto b = static_cast<std::uint8_t>(sent.size() * 13);
    sndstart(unit_.link, b);
    txflash(unit_.link);
    sent.push_back(b);
  }
  ASSERT_EQ(host_.line_room(), 0u);
  EXPECT_FALSE(host_.line_lost());
  // Not yet sent: the host's own full buffer (a pseudo-terminal tells nothing of its queue).
  EXPECT_EQ(host_.line_unsent(), 1024u);
  std::thread reader([&] {
    std::this_thread::sleep_for(milliseconds(100));
    std::vector<std::uint8_t> got = pty_.drain(milliseconds(300));
    EXPECT_EQ(got, sent);
  });
  const auto t0 = std::chrono::steady_clock::now();
  while (host_.line_room() == 0 &&
         std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5)) {
    host_.idle();
  }
  EXPECT_GT(host_.line_room(), 0u);
  host_.line_flush();
  reader.join();
}

// A wait for room whose own flush finds the kernel drained meanwhile: the room is there, so
// the wait ends at once rather than at the end of its (here 10-minute) hint, when no reply
// and no key would come to end it.
TEST_F(PosixLine, WaitForRoomEndsWhenItsFlushMakesRoom) {
  open_line(115200, 3, 1.0f, 0);
  for (int guard = 0; host_.line_room() > 0 && guard < 1000000; ++guard) {
    sndstart(unit_.link, 0x55);
    txflash(unit_.link);
  }
  ASSERT_EQ(host_.line_room(), 0u);
  pty_.drain(milliseconds(50));  // the kernel's buffer empties; the host's own is still full
  unit_.link.cnt30sec = 0;
  timer_start(unit_.link);
  std::future<void> wait = std::async(std::launch::async, [&] { host_.idle(600000); });
  const bool ended = wait.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  if (!ended) pty_.send({0x82});  // a byte ends the wait, so the test can end
  wait.get();
  timer_stop(unit_.link);
  EXPECT_TRUE(ended);
  EXPECT_GT(host_.line_room(), 0u);
}

// --- opening the device ---------------------------------------------------------------

TEST(OpenDevice, ClearErrorsNamingTheDevice) {
  char file_template[] = "/tmp/tuflash_not_a_tty_XXXXXX";
  const int file_fd = mkstemp(file_template);
  ASSERT_GE(file_fd, 0);
  close(file_fd);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {"/dev/tuflash-no-such-device", "No such file or directory"},
      {"/dev/null", "not a terminal"},
      {file_template, "not a terminal"},
      {"/tmp", "Is a directory"},
  };
  for (const Case& c : cases) {
    PosixHost host;
    std::string error;
    EXPECT_FALSE(host.open_device(c.path, &error));
    EXPECT_EQ(error.rfind("tuflash: " + c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(host.device_fd(), -1);
  }
  unlink(file_template);
}

TEST(OpenDevice, SecondUserIsToldTheDeviceIsBusyUntilTheFirstCloses) {
  e2e::LinePty pty;
  PosixHost first;
  std::string error;
  ASSERT_TRUE(first.open_device(pty.path(), &error)) << error;
  {
    PosixHost second;
    EXPECT_FALSE(second.open_device(pty.path(), &error));
    EXPECT_EQ(error, "tuflash: " + pty.path() + ": device busy (another program is using it)");
  }
  first.line_close();
  PosixHost third;
  EXPECT_TRUE(third.open_device(pty.path(), &error)) << error;
}

// The error an unprivileged user gets for a device owned by a group, in a child that has
// given up root: the group is named only where joining it would give access.
std::string error_as_nobody(const std::string& device, gid_t group, mode_t mode) {
  if (chown(device.c_str(), 0, group) != 0 || chmod(device.c_str(), mode) != 0) return "chown";
  int out[2];
  if (pipe(out) != 0) return "pipe";
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    std::string error = "setuid failed";
    if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
      PosixHost host;
      if (host.open_device(device, &error)) error = "opened";
    }
    (void)!write(out[1], error.data(), error.size());
    _exit(0);
  }
  close(out[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    got.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  waitpid(pid, nullptr, 0);
  return got;
}

TEST(OpenDevice, PermissionDeniedNamesTheGroupToJoin) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the device to another group";
  const group* dialout = getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no group dialout here";
  const gid_t gid = dialout->gr_gid;
  const std::string join = "add your user to the group '" + std::string(dialout->gr_name) + "'";
  e2e::LinePty pty;
  const std::string joinable = error_as_nobody(pty.path(), gid, 0660);
  EXPECT_NE(joinable.find("Permission denied"), std::string::npos) << joinable;
  EXPECT_NE(joinable.find(join), std::string::npos) << joinable;
  // A group without read and write access would not help.
  const std::string closed = error_as_nobody(pty.path(), gid, 0600);
  EXPECT_NE(closed.find("Permission denied"), std::string::npos) << closed;
  EXPECT_EQ(closed.find("group"), std::string::npos) << closed;
  EXPECT_NE(closed.find("read and write permission"), std::string::npos) << closed;
}

}  // namespace
}  // namespace tuflash
