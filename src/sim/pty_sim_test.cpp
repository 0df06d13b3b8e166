// The simulated T/U over a real pseudo-terminal, as tuflash --port sees it.
#include "sim/pty_sim.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace tuflash::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads `n` bytes, or fewer when nothing comes for two seconds or the line hangs up.
Bytes read_n(int fd, std::size_t n) {
  Bytes bytes;
  while (bytes.size() < n) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) break;
    std::uint8_t buf[64];
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - bytes.size()));
    if (got <= 0) break;
    bytes.insert(bytes.end(), buf, buf + got);
  }
  return bytes;
}

void write_all(int fd, const Bytes& bytes) {
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

class PtySimTest : public ::testing::Test {
 protected:
  void open_line() {
    std::string error;
    ASSERT_TRUE(sim_.start(config_, &error)) << error;
    fd_ = UniqueFd(::open(sim_.slave_path().c_str(), O_RDWR | O_NOCTTY));
    ASSERT_GE(fd_.get(), 0) << sim_.slave_path();
  }
  SimConfig config_;
  PtySim sim_;
  UniqueFd fd_;
};

// Switched off it answers nothing and forgets the frame it had begun; on again it answers
// the next frame whole, its flash as it was.
TEST_F(PtySimTest, SwitchedOffItAnswersNothingAndOnAgainItStartsAfresh) {
  open_line();
  sim_.set_power(false);
  write_all(fd_.get(), {0x82, 0x05, 0x82});  // a whole frame, and the start of another
  pollfd p{fd_.get(), POLLIN, 0};
  EXPECT_EQ(poll(&p, 1, 200), 0);
  sim_.set_power(true);
  write_all(fd_.get(), {0x82, 0x05});
  EXPECT_EQ(read_n(fd_.get(), 2), (Bytes{0x84, 0x05}));
  EXPECT_EQ(poll(&p, 1, 100), 0);  // and nothing else
}

TEST_F(PtySimTest, AnswersAFrameWrittenInPieces) {
  open_line();
  write_all(fd_.get(), {0x00, 0x82});  // a stray byte, then half a frame
  usleep(20000);
  write_all(fd_.get(), {0x05});
  EXPECT_EQ(read_n(fd_.get(), 2), (Bytes{0x84, 0x05}));
  // Bytes >= 0x80 and line-control characters go through untouched in both directions.
  write_all(fd_.get(), {0x89, 0x0D, 0x0A, 0x11, 0x13});
  EXPECT_EQ(read_n(fd_.get(), 5), (Bytes{0x86, 0x1F, 0xE0, 0x00, 0x00}));
  const std::vector<Frame> frames = sim_.frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].bytes, (Bytes{0x89, 0x0D, 0x0A, 0x11, 0x13}));
  EXPECT_EQ(sim_.counters().ignored_bytes, 1u);
}

TEST_F(PtySimTest, FlashHookRunsBeforeTheReplyLeaves) {
  std::atomic<int> calls{0};
  std::atomic<int> byte_seen{0};
  sim_.set_flash_hook([&](const Flash& flash) {
    ++calls;
    byte_seen = flash.at(0x1000);
  });
  open_line();
  Bytes block = {0x83, 0x00, 0x10, 0x00};
  block.resize(4 + 512, 0x5A);
  write_all(fd_.get(), block);
  write_all(fd_.get(), {0x84, 0x00, 0x00, 0xB4, 0x00});  // 512 x 0x5A
  EXPECT_EQ(read_n(fd_.get(), 1), Bytes{0x82});
  EXPECT_EQ(calls.load(), 1);
  EXPECT_EQ(byte_seen.load(), 0x5A);
  sim_.stop();
  EXPECT_EQ(sim_.flash().at(0x11FF), 0x5A);
}

TEST_F(PtySimTest, DroppedLineHangsUpTheSlave) {
  config_.drop_after_frames = 1;
  open_line();
  write_all(fd_.get(), {0xD6});
  EXPECT_TRUE(read_n(fd_.get(), 1).empty());
  pollfd p{fd_.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  EXPECT_TRUE(sim_.line_dropped());
}

// Inside a data block: the block is not acted on, and the slave hangs up.
TEST_F(PtySimTest, ClosingAfterSomeBytesHangsUpInsideAFrame) {
  config_.close_after_bytes = 100;
  open_line();
  Bytes block = {0x83, 0x00, 0x00, 0x00};
  block.resize(4 + 512, 0x5A);
  write_all(fd_.get(), block);
  pollfd p{fd_.get(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 2000), 1);
  EXPECT_NE(p.revents & POLLHUP, 0);
  EXPECT_TRUE(sim_.line_dropped());
  EXPECT_EQ(sim_.counters().bytes_in, 100u);
  EXPECT_EQ(sim_.counters().frames, 0u);
}

// A far end that stops reading after 3 bytes for 200 ticks: the frame it stopped in is
// answered only once it reads again, about 0.2 s later.
TEST_F(PtySimTest, StallHoldsTheBytesBackForItsTicks) {
  config_.stall_after_bytes = 3;
  config_.stall_ticks = 200;
  open_line();
  write_all(fd_.get(), {0x82, 0x03, 0x82, 0x05});
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(read_n(fd_.get(), 4), (Bytes{0x84, 0x03, 0x84, 0x05}));
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, std::chrono::milliseconds(150));
  EXPECT_LT(waited, std::chrono::milliseconds(1500));
}

TEST_F(PtySimTest, StopIsHarmlessTwiceAndBeforeStart) {
  sim_.stop();
  open_line();
  sim_.stop();
  sim_.stop();
  EXPECT_FALSE(sim_.running());
}

}  // namespace
}  // namespace tuflash::sim
