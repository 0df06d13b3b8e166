// Block write: the blocks an area gives, their frames and sum, the Write-Data file's part in
// it, and every reply that stops the stream or follows the transfer-sum frame.
#include "protocol/blockwrite.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>

#include "protocol/exchange.h"
#include "protocol/exchanges.h"
#include "protocol/unit.h"
#include "serial/serial.h"
#include "serial/tick.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_peer.h"
#include "testing/sim_peer.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// A Write-Data file whose bytes differ from their neighbours, so a block read from the wrong
// offset shows.
Bytes patterned_image(std::size_t size) {
  Bytes image(size);
  for (std::size_t a = 0; a < size; ++a) image[a] = static_cast<std::uint8_t>((a * 7) ^ (a >> 8));
  return image;
}

std::uint32_t byte_sum(Bytes::const_iterator from, Bytes::const_iterator to) {
  return std::accumulate(from, to, std::uint32_t{0});
}

class BlockWrite : public ::testing::Test {
 protected:
  BlockWrite() {
    set_defaults(vh.unit().rs);
    vh.unit().rs.ENDTIME = 50;
    vh.unit().rs.SCW_CNT = 2;
  }

  void write_image(const Bytes& image) {
    ScratchDir::write("CHAR", std::string(image.begin(), image.end()));
  }
  void set_area(std::int32_t from, std::int32_t to, std::int8_t code) {
    vh.unit().rs.SCW_ADR[2] = tg_cw{3, from, to, 0};
    vh.unit().rs.SECTOR = code;
  }

  ScratchDir dir;
  VirtualHostScope vh;
  ScriptedPeer peer{*vh};
};

struct AreaCase {
  std::int32_t from;
  std::int32_t to;
  std::int8_t code;
  std::int32_t blocks;
};

class BlockWriteAreas : public BlockWrite, public ::testing::WithParamInterface<AreaCase> {};

TEST_P(BlockWriteAreas, StreamsWholeBlocksFromTheStartAddress) {
  const AreaCase& c = GetParam();
  const Bytes image = patterned_image(0x20000);
  write_image(image);
  set_area(c.from, c.to, c.code);
  const std::size_t size = 128u << (c.code - 1);
  const std::size_t total = c.blocks * (4 + size) + 5;
  peer.after_byte(total, {0x82});

  EXPECT_EQ(sndb(vh.unit()), 0);
  ASSERT_EQ(vh->wire.size(), total);
  for (std::int32_t k = 0; k < c.blocks; ++k) {
    const std::size_t at = k * (4 + size);
    const std::uint32_t address = c.from + k * size;
    EXPECT_EQ(Bytes(vh->wire.begin() + at, vh->wire.begin() + at + 4),
              (Bytes{0x83, std::uint8_t(address >> 16), std::uint8_t(address >> 8),
                     std::uint8_t(address)}))
        << "block " << k;
    EXPECT_TRUE(std::equal(vh->wire.begin() + at + 4, vh->wire.begin() + at + 4 + size,
                           image.begin() + address))
        << "block " << k;
  }
  const std::uint32_t sum =
      byte_sum(image.begin() + c.from,
               image.begin() + c.from + static_cast<std::ptrdiff_t>(c.blocks * size));
  EXPECT_EQ(wire_from(*vh, total - 5),
            (Bytes{0x84, std::uint8_t(sum >> 24), std::uint8_t(sum >> 16), std::uint8_t(sum >> 8),
                   std::uint8_t(sum)}));
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.SCW_ADR[2].cw_chk), sum);
  EXPECT_EQ(vh.unit().rs.txa, sum);
  EXPECT_EQ(vh.unit().rs.txaddr, c.from + c.blocks * static_cast<std::int32_t>(size));
  EXPECT_FALSE(peer.tick_was_on);  // the tick runs only while a reply is awaited
  EXPECT_FALSE(vh->tick_on());
}

INSTANTIATE_TEST_SUITE_P(Areas, BlockWriteAreas,
                         ::testing::Values(AreaCase{0x00000, 0x0FFFF, 3, 128},  // last at 00 FE 00
                                           AreaCase{0x10000, 0x10200, 3, 1},    // end not sent
                                           AreaCase{0x100, 0x1FF, 1, 2},
                                           AreaCase{0x100, 0x1FF, 3, 1},
                                           AreaCase{0x123, 0x124, 2, 1},  // unaligned start
                                           AreaCase{0x0, 0x2001, 7, 2},
                                           // The file is read ahead in pieces of 64
                                           // Kbytes: areas across their edges.
                                           AreaCase{0x00123, 0x1F000, 3, 248},
                                           AreaCase{0x01000, 0x1F000, 7, 15}));

TEST_F(BlockWrite, SumOfOneErasedBlock) {
  write_image(Bytes(0x1000, 0xFF));
  set_area(0, 0x1FF, 3);
  peer.after_byte(516 + 5, {0x82});
  EXPECT_EQ(sndb(vh.unit()), 0);
  EXPECT_EQ(wire_from(*vh, 516), (Bytes{0x84, 0x00, 0x01, 0xFE, 0x00}));
  EXPECT_EQ(vh.unit().rs.SCW_ADR[2].cw_chk, 0x1FE00);
}

// The file ends inside the block: the rest goes out, and into the sum, as unwritten flash.
TEST_F(BlockWrite, AreaPastTheEndOfTheFileIsSentAsErased) {
  const Bytes image = patterned_image(0x180);
  write_image(image);
  set_area(0x100, 0x1FF, 3);
  peer.after_byte(516 + 5, {0x82});
  EXPECT_EQ(sndb(vh.unit()), 0);
  Bytes expected(image.begin() + 0x100, image.end());
  expected.resize(512, 0xFF);
  EXPECT_EQ(Bytes(vh->wire.begin() + 4, vh->wire.begin() + 516), expected);
  EXPECT_EQ(vh.unit().rs.txa, byte_sum(expected.begin(), expected.end()));
}

// The same where the file ends in a piece read ahead (from 0xFF00), or where it ends just
// where a full piece does (from 0x100): the blocks beyond are erased flash.
class BlockWriteShortFile : public BlockWrite,
                            public ::testing::WithParamInterface<std::int32_t> {};

TEST_P(BlockWriteShortFile, IsSentAsErasedBeyondItsEnd) {
  const std::int32_t from = GetParam();
  const Bytes image = patterned_image(0x10100);
  write_image(image);
  set_area(from, 0x10400, 3);
  const std::int32_t blocks = (0x10400 - from + 511) / 512;
  peer.after_byte(static_cast<std::size_t>(blocks) * 516 + 5, {0x82});
  EXPECT_EQ(sndb(vh.unit()), 0);
  Bytes expected(image.begin() + from, image.end());
  expected.resize(static_cast<std::size_t>(blocks) * 512, 0xFF);
  Bytes sent;
  for (std::int32_t k = 0; k < blocks; ++k) {
    sent.insert(sent.end(), vh->wire.begin() + std::ptrdiff_t{k} * 516 + 4,
                vh->wire.begin() + std::ptrdiff_t{k + 1} * 516);
  }
  EXPECT_EQ(sent, expected);
  EXPECT_EQ(vh.unit().rs.txa, byte_sum(expected.begin(), expected.end()));
}

INSTANTIATE_TEST_SUITE_P(Pieces, BlockWriteShortFile, ::testing::Values(0xFF00, 0x100));

TEST(ChkSum, AddsModuloTwoToTheThirtyTwoAndLeavesTheFirstByte) {
  VirtualHostScope vh;
  std::uint8_t frame[5] = {0xAA, 0, 0, 0, 0};
  vh.unit().rs.txa = 0xFFFFFFFE;
  chksum(vh.unit(), 0x01, frame);
  EXPECT_EQ(Bytes(frame, frame + 5), (Bytes{0xAA, 0xFF, 0xFF, 0xFF, 0xFF}));
  chksum(vh.unit(), 0x03, frame);
  EXPECT_EQ(vh.unit().rs.txa, 2u);
  EXPECT_EQ(Bytes(frame, frame + 5), (Bytes{0xAA, 0x00, 0x00, 0x00, 0x02}));
}

// A write error reply during the stream (noticed before the next block) and after the
// transfer-sum frame; the message code is the write table's.
struct WriteErrorCase {
  std::uint8_t code;
  std::int16_t err;
  bool flushed;
};

class WriteErrors : public BlockWrite, public ::testing::WithParamInterface<WriteErrorCase> {
 protected:
  WriteErrors() {
    write_image(patterned_image(0x1000));
    set_area(0, 0x3FF, 3);  // two blocks
  }
};

TEST_P(WriteErrors, DuringTheStream) {
  const WriteErrorCase& c = GetParam();
  peer.after_byte(10, {0x83, c.code, 0x55});  // in the middle of the first block
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(rxcheck(vh.unit().link) == 0, c.flushed);
  EXPECT_EQ(vh->wire.size(), 516u);  // the block under way is finished, then nothing
  EXPECT_EQ(vh.unit().rs.txaddr, 0x200);
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.SCW_ADR[2].cw_chk),
            byte_sum(vh->wire.begin() + 4, vh->wire.end()));
  EXPECT_FALSE(vh->tick_on());
}

TEST_P(WriteErrors, AfterTheTransferSum) {
  const WriteErrorCase& c = GetParam();
  peer.after_byte(2 * 516 + 5, {0x83, c.code, 0x55});
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(rxcheck(vh.unit().link) == 0, c.flushed);
  EXPECT_EQ(vh.unit().rs.txaddr, 0x400);
  EXPECT_FALSE(vh->tick_on());
}

INSTANTIATE_TEST_SUITE_P(
    Codes, WriteErrors,
    ::testing::Values(WriteErrorCase{1, 8, false}, WriteErrorCase{2, 9, false},
                      WriteErrorCase{3, 11, false}, WriteErrorCase{4, 10, false},
                      WriteErrorCase{5, 12, false}, WriteErrorCase{6, 15, false},
                      WriteErrorCase{7, 22, false}, WriteErrorCase{8, 25, false},
                      WriteErrorCase{9, 29, false}, WriteErrorCase{10, 30, false},
                      WriteErrorCase{11, 31, false}, WriteErrorCase{0, 20, true},
                      WriteErrorCase{12, 20, true}, WriteErrorCase{0xFF, 20, true}));

// Other replies and silences, during the stream (after PC byte 10) or after the sum frame
// (after byte 1037).
struct ReplyCase {
  const char* name;
  std::size_t after_byte;
  Bytes reply;
  int key;  // pressed after PC byte `after_byte`, 0 for none
  std::int16_t err;
  bool ring_empty;  // a 0x55 after the reply shows whether the ring was flushed
  std::size_t wire_size;
  std::uint64_t ends_at;
};

class WriteReplies : public BlockWrite, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(WriteReplies, EndTheExchange) {
  const ReplyCase& c = GetParam();
  write_image(patterned_image(0x1000));
  set_area(0, 0x3FF, 3);
  peer.after_byte(c.after_byte, c.reply);
  if (c.key != 0) peer.key_after_byte(c.after_byte, c.key);
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(rxcheck(vh.unit().link) == 0, c.ring_empty);
  EXPECT_EQ(vh->wire.size(), c.wire_size);
  EXPECT_EQ(vh->now, c.ends_at);
  EXPECT_FALSE(vh->tick_on());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WriteReplies,
    ::testing::Values(ReplyCase{"OtherByteInStream", 10, {0x82, 0x55}, 0, 20, true, 516, 0},
                      ReplyCase{"NoCodeInStream", 10, {0x83}, 0, 20, true, 516, 51},
                      ReplyCase{"EscInStream", 10, {}, 0x1B, 38, true, 516, 0},
                      // ESC and the T/U's byte both wait: the key is looked at first.
                      ReplyCase{"EscBeforeByteInStream", 10, {0x83, 0x01}, 0x1B, 38, false, 516, 0},
                      ReplyCase{"OtherByteAfterSum", 1037, {0x81, 0x55}, 0, 20, true, 1037, 0},
                      ReplyCase{"NoReplyAfterSum", 1037, {}, 0, 19, true, 1037, 51},
                      ReplyCase{"NoCodeAfterSum", 1037, {0x83}, 0, 19, true, 1037, 51},
                      ReplyCase{"EscAfterSum", 1037, {}, 0x1B, 38, true, 1037, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// ENDTIME counts from the moment the PC noticed the write error reply.
TEST_F(BlockWrite, EscWhileAwaitingTheErrorCode) {
  write_image(patterned_image(0x1000));
  set_area(0, 0x3FF, 3);
  peer.after_byte(10, {0x83});
  vh->press(0x1B, 5);
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 38);
  EXPECT_EQ(vh->now, 5u);
  EXPECT_EQ(vh->wire.size(), 516u);
}

TEST_F(BlockWrite, EscMidStreamKeepsThePartialSum) {
  write_image(patterned_image(0x1000));
  set_area(0, 0x5FF, 3);  // three blocks
  peer.key_after_byte(516 + 10, 0x1B);
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 38);
  ASSERT_EQ(vh->wire.size(), 2 * 516u);  // no transfer-sum frame
  const std::uint32_t sent = byte_sum(vh->wire.begin() + 4, vh->wire.begin() + 516) +
                             byte_sum(vh->wire.begin() + 520, vh->wire.end());
  EXPECT_EQ(static_cast<std::uint32_t>(vh.unit().rs.SCW_ADR[2].cw_chk), sent);
  EXPECT_EQ(vh.unit().rs.txaddr, 0x400);
  EXPECT_EQ(vh->tick_starts, 0);
}

// ESC, the time-out and a lost line that come while the line is full: before a block's first
// byte they end the stream there; inside a block, ESC and the time-out end it only once the
// block has gone out whole, unless the line then takes no byte for the grace (2 s). What the
// simulated T/U got shows whether it was left holding part of a frame.
struct StopCase {
  const char* name;
  std::size_t stall_after;  // bytes on the wire when the far end stops reading
  std::uint64_t stall_until;
  std::vector<std::uint64_t> esc_at;  // ticks at which ESC is pressed
  std::size_t lose_after;             // bytes on the wire when the line goes away (0: never)
  std::int16_t err;
  std::size_t wire_size;
  std::uint64_t ends_at;
  const char* cut;  // what the operator is told the T/U holds part of, or nullptr
};

constexpr std::uint64_t kForEver = UINT64_MAX;
constexpr std::uint64_t kCut = kPartFrameGrace + 1;  // ticks from the stop to a cut
constexpr std::size_t kBlock = 516;                  // a data block frame of 512 bytes
constexpr std::int32_t kEndTime = 100;

class BlockWriteStops : public ::testing::TestWithParam<StopCase> {
 protected:
  BlockWriteStops() {
    set_defaults(vh.unit().rs);
    vh.unit().rs.ENDTIME = kEndTime;
    vh.unit().rs.SCW_ADR[0] = tg_cw{3, 0, 0x5FF, 0};  // three blocks
    ScratchDir::write("CHAR", std::string(0x1000, '\x5A'));
  }
  ScratchDir dir;
  VirtualHostScope vh;
  sim::SimPeer tu{*vh};
};

TEST_P(BlockWriteStops, LeaveTheTuWithWholeFramesWhileTheLineTakesBytes) {
  const StopCase& c = GetParam();
  vh->stall_line(c.stall_after, c.stall_until);
  for (const std::uint64_t t : c.esc_at) vh->press(kEscKey, t);
  if (c.lose_after != 0) vh->lose_line(c.lose_after);
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, c.err);
  EXPECT_EQ(vh->wire.size(), c.wire_size);
  EXPECT_EQ(vh->now, c.ends_at);
  EXPECT_FALSE(vh->tick_on());
  EXPECT_FALSE(vh->kbhit());  // an ESC pressed again while a block is finished is dropped

  // The T/U got whole data blocks and nothing else, unless the block was cut.
  std::size_t in_frames = 0;
  for (const sim::Frame& f : tu.frames()) {
    in_frames += f.bytes.size();
    EXPECT_TRUE(f.kind == 0x83 || (f.kind == 0x84 && c.wire_size % kBlock == 5)) << int(f.kind);
  }
  EXPECT_EQ(tu.counters().bytes_in - in_frames, c.cut == nullptr ? 0 : c.wire_size % kBlock);
  const std::string notice = take_exchange_notice(vh.unit());
  if (c.cut == nullptr) {
    EXPECT_EQ(notice, "");
  } else {
    EXPECT_EQ(notice,
              std::string("tuflash: the T/U holds part of ") + c.cut + ": switch it off and on");
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockWriteStops,
    ::testing::Values(
        // A pause of 0.3 s inside the second block, ESC meanwhile: the block goes out whole.
        StopCase{"EscWhileTheFarEndPauses", 1000, 300, {50}, 0, 38, 2 * kBlock, 300, nullptr},
        // Pressed again meanwhile, ESC changes nothing.
        StopCase{"EscTwiceWhileTheFarEndPauses", 1000, 1500, {50, 60, 1000}, 0, 38, 2 * kBlock,
                 1500, nullptr},
        StopCase{"EscWhenTheFarEndNeverReadsAgain", 1000, kForEver, {50}, 0, 38, 1000,
                 50 + kCut, "data block 000200"},
        // Full exactly between two blocks: nothing to finish.
        StopCase{"EscWhileFullBetweenBlocks", kBlock, kForEver, {50}, 0, 38, kBlock, 50, nullptr},
        // Inside the transfer-sum frame: it is finished, and the Write-Completion not awaited.
        StopCase{"EscInsideTheTransferSum", 3 * kBlock + 2, 300, {50}, 0, 38, 3 * kBlock + 5, 300,
                 nullptr},
        StopCase{"EscInsideTheTransferSumNeverRead", 3 * kBlock + 2, kForEver, {50}, 0, 38,
                 3 * kBlock + 2, 50 + kCut, "the transfer-sum frame"},
        // ENDTIME passes inside a block: as ESC, with the time-out's message.
        StopCase{"TimeOutWhileTheFarEndPauses", 1000, 1000, {}, 0, 19, 2 * kBlock, 1000, nullptr},
        StopCase{"TimeOutWhenTheFarEndNeverReadsAgain", 1000, kForEver, {}, 0, 19, 1000,
                 kEndTime + 1 + kCut, "data block 000200"},
        StopCase{"TimeOutWhileFullBetweenBlocks", kBlock, kForEver, {}, 0, 19, kBlock,
                 kEndTime + 1, nullptr},
        // A line that goes away ends the stream at once, inside a block or not.
        StopCase{"LostInsideABlock", SIZE_MAX, 0, {}, 1000, 19, 1000, 0, "data block 000200"},
        StopCase{"LostBetweenBlocks", SIZE_MAX, 0, {}, kBlock, 19, kBlock, 0, nullptr},
        StopCase{"LostInsideAHeader", SIZE_MAX, 0, {}, kBlock + 2, 19, kBlock + 2, 0,
                 "a data block"}),
    [](const auto& info) { return std::string(info.param.name); });
// clang-format on

// A scripted run that was interrupted answers every key test with ESC: the block under way
// is still finished, and the wait for it still passes time rather than spinning.
class EscAtEveryLook : public VirtualHost {
 public:
  bool kbhit() override { return now >= 50; }
  int getch() override { return kEscKey; }
};

TEST(BlockWriteInterrupted, FinishesTheBlockWhileEveryKeyTestSaysEsc) {
  EscAtEveryLook vh;
  Unit unit(vh);
  sim::SimPeer tu{vh};
  ScratchDir dir;
  set_defaults(unit.rs);
  unit.rs.SCW_ADR[0] = tg_cw{3, 0, 0x5FF, 0};
  ScratchDir::write("CHAR", std::string(0x1000, '\x5A'));
  vh.stall_line(1000, 300);
  EXPECT_EQ(sndb(unit), -1);
  EXPECT_EQ(unit.rs.ERR, 38);
  EXPECT_EQ(vh.wire.size(), 2 * kBlock);
  EXPECT_EQ(vh.now, 300u);
  EXPECT_EQ(take_exchange_notice(unit), "");
}

TEST_F(BlockWrite, RepliesLeftFromBeforeAreFlushed) {
  write_image(patterned_image(0x1000));
  set_area(0, 0x1FF, 3);
  vh->deliver({0x83, 0x01});
  peer.after_byte(521, {0x82});
  EXPECT_EQ(sndb(vh.unit()), 0);
}

TEST_F(BlockWrite, WriteCompletionAtTheLastTick) {
  write_image(patterned_image(0x1000));
  set_area(0, 0x1FF, 3);
  peer.at_tick(50, {0x82});
  EXPECT_EQ(sndb(vh.unit()), 0);
  EXPECT_EQ(vh->now, 50u);
}

TEST_F(BlockWrite, MissingFileSendsNothing) {
  set_area(0, 0x1FF, 3);
  EXPECT_EQ(sndb(vh.unit()), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 7);
  EXPECT_TRUE(vh->wire.empty());
  EXPECT_EQ(vh->tick_starts, 0);
}

// What is not a regular file does not open (7); a regular file whose read fails is a read
// error (13; reading the process's own memory at address 0 gives EIO). Nothing is sent.
TEST_F(BlockWrite, FilesThatCannotBeReadSendNothing) {
  std::filesystem::create_directory("ADIR");
  const struct {
    const char* name;
    std::int16_t message;
  } cases[] = {
      {"ADIR", 7},
#ifndef _WIN32
      {"/dev/zero", 7},
      {"/proc/self/mem", 13},
#endif
  };
  for (const auto& c : cases) {
    std::snprintf(vh.unit().rs.FILENAME.data(), vh.unit().rs.FILENAME.size(), "%s", c.name);
    set_area(0, 0x1FF, 3);
    EXPECT_EQ(sndb(vh.unit()), -1) << c.name;
    EXPECT_EQ(vh.unit().rs.ERR, c.message) << c.name;
  }
  EXPECT_TRUE(vh->wire.empty());
}

// A sector-size code outside 1 to 7 would give blocks larger than the buffer.
TEST_F(BlockWrite, SectorCodeOutsideTheTableIsRefused) {
  write_image(patterned_image(0x1000));
  for (std::int8_t code : {std::int8_t{0}, std::int8_t{8}, std::int8_t{-1}}) {
    set_area(0, 0x1FF, code);
    EXPECT_EQ(sndb(vh.unit()), -1);
    EXPECT_EQ(vh.unit().rs.ERR, 7);
  }
  EXPECT_TRUE(vh->wire.empty());
}

}  // namespace
}  // namespace tuflash
