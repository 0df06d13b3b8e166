// Frames cut from the bytes of each direction and named as the trace shows them.
#include "observe/line_tap.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/virtual_host.h"

namespace tuflash {
namespace {

using Direction = FrameCutter::Direction;

struct EventLog : LineObserver {
  void line_event(std::string_view text) override { events.emplace_back(text); }
  std::vector<std::string> events;
};

// The observers hear of a lost line once, with the host's notice, and of its return.
TEST(TapHost, TellsTheLineLostOnceWithTheNoticeAndBack) {
  VirtualHostScope vh;
  EventLog log;
  TapHost tap(*vh, {&log});
  vh->lose_line(0, /*comes_back=*/true);
  const std::string notice = "tuflash: /dev/x: the serial device went away (hang-up)";
  vh->notice = notice;
  EXPECT_TRUE(tap.line_lost());
  EXPECT_TRUE(tap.line_lost());
  EXPECT_EQ(tap.take_notice(), notice);
  EXPECT_EQ(tap.take_notice(), "");
  EXPECT_TRUE(tap.line_ready());
  EXPECT_FALSE(tap.line_lost());
  EXPECT_EQ(log.events, (std::vector<std::string>{"line lost", notice, "line back"}));
}

struct SentLog : LineObserver {
  void sent(std::uint8_t byte) override { bytes.push_back(byte); }
  std::vector<std::uint8_t> bytes;
};

// Bytes put one at a time and in a block reach every observer and the line, in order.
TEST(TapHost, ObserversSeeEveryByteSentOneByOneOrInABlock) {
  VirtualHostScope vh;
  SentLog first;
  SentLog second;
  TapHost tap(*vh, {&first, &second});
  const std::vector<std::uint8_t> block = {0x83, 0x00, 0x10, 0x00, 0xAA, 0x55};
  tap.line_put(0xD6);
  tap.line_put_bytes(block.data(), block.size());
  const std::vector<std::uint8_t> all = {0xD6, 0x83, 0x00, 0x10, 0x00, 0xAA, 0x55};
  EXPECT_EQ(first.bytes, all);
  EXPECT_EQ(second.bytes, all);
  EXPECT_EQ(vh->wire, all);
}

// Feeds `bytes`; the names of the frames completed, and of a frame left begun.
std::vector<std::string> cut(Direction direction, const std::vector<std::uint8_t>& bytes) {
  FrameCutter cutter(direction);
  std::vector<std::string> names;
  for (std::uint8_t b : bytes) {
    if (cutter.feed(b)) names.push_back(cutter.describe(cutter.frame()));
  }
  if (cutter.take_partial()) names.push_back(cutter.describe(cutter.frame()));
  return names;
}

TEST(FrameCutter, CutsAndNamesTheFramesOfBothDirections) {
  const struct {
    Direction direction;
    std::vector<std::uint8_t> bytes;
    std::vector<std::string> names;
  } cases[] = {
      {Direction::kToTu,
       {0xD6, 0xD9, 0x82, 0x01, 0x85, 0x01, 0x00, 0x00, 0x00, 0x02},
       {"mode request", "mode request without ACK", "sector-size designation code 1",
        "block erase 010000 operand 0002"}},
      {Direction::kToTu,
       {0x84, 0x00, 0x01, 0xFE, 0x00, 0x86, 0x89, 0xA5, 0x00, 0x00, 0x01, 0x42},
       {"transfer sum 0001FE00", "Full Check-Sum request", "Full Check-Sum comparison A5000001",
        "byte"}},
      {Direction::kFromTu,
       {0x81, 0x84, 0x03, 0x85, 0x82, 0x83, 0x03, 0x88, 0x0B, 0x86, 0x1F, 0xE0, 0x00, 0x00},
       {"Write-Mode ACK", "Sector-Size ACK code 3", "Erase-Completion", "Write-Completion",
        "write error code 3", "erase error code 11", "Full Check-Sum 1FE00000"}},
      {Direction::kFromTu, {0x86, 0x1F, 0xE0}, {"incomplete frame, 3 of 5 bytes"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cut(c.direction, c.bytes), c.names);
  }
}

// A data block is as long as the block size that the last designation set.
TEST(FrameCutter, DataBlockLengthFollowsTheDesignation) {
  std::vector<std::uint8_t> bytes{0x82, 0x01, 0x83, 0x00, 0x02, 0x00};
  bytes.insert(bytes.end(), 128, 0x01);
  bytes.push_back(0xD6);
  EXPECT_EQ(cut(Direction::kToTu, bytes),
            (std::vector<std::string>{"sector-size designation code 1",
                                      "data block 000200 128 bytes sum 00000080", "mode request"}));
  std::vector<std::uint8_t> default_size{0x83, 0x00, 0x00, 0x00};
  default_size.insert(default_size.end(), 512, 0xFF);
  EXPECT_EQ(cut(Direction::kToTu, default_size),
            (std::vector<std::string>{"data block 000000 512 bytes sum 0001FE00"}));
}

}  // namespace
}  // namespace tuflash
