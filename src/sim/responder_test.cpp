// The simulated T/U's frames, sums, flash and faults, fed byte by byte as the line brings
// them.
#include "sim/responder.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace tuflash::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds every byte and returns what the T/U answered (no delay set: at once).
Bytes talk(Responder& tu, const Bytes& bytes) {
  for (std::uint8_t b : bytes) tu.feed(b);
  // Takes only what is due at the current tick, so with a reply delay the result is empty until
  // the test advances the time.
  return tu.take_due();
}

// The address goes out as three bytes, high byte first, and anything above bit 23 is cut off. The
// length of `data` must equal the block size in force, or the responder cuts the stream into
// frames elsewhere.
Bytes data_block(std::uint32_t address, const Bytes& data) {
  Bytes frame = {0x83, static_cast<std::uint8_t>(address >> 16),
                 static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
  frame.insert(frame.end(), data.begin(), data.end());
  return frame;
}

// Builds the frame that closes a run of blocks, with the sum high byte first: 0x01020304 goes out
// as 0x84 1 2 3 4.
Bytes sum_frame(std::uint32_t sum) {
  return {0x84, static_cast<std::uint8_t>(sum >> 24), static_cast<std::uint8_t>(sum >> 16),
          static_cast<std::uint8_t>(sum >> 8), static_cast<std::uint8_t>(sum)};
}

// A config with one fault rule; `cut` >= 0 cuts the normal reply instead.
SimConfig with_fault(std::uint8_t kind, std::uint32_t nth, Bytes reply, int cut = -1) {
  SimConfig config;
  config.faults.push_back(ReplyFault{kind, nth, std::move(reply), cut});
  return config;
}

// Lets a table entry or a constructor argument build its config in place: `set` gets a default
// config by reference and changes only the fields that the case is about.
template <typename Set>
SimConfig configured(Set set) {
  SimConfig config;
  set(config);
  return config;
}

// The step of 7 is odd, so each 256 consecutive bytes hold every value once. 512 bytes therefore
// add up to 2 x 32640 = 65280 whatever the seed; the seed changes their order, which the content
// comparisons rely on.
Bytes pattern(std::size_t n, std::uint8_t seed) {
  Bytes data(n);
  for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>(seed + i * 7);
  return data;
}

TEST(Responder, EachFrameKindGetsItsReply) {
  struct Case {
    const char* name;
    Bytes in;
    Bytes reply;
  };
  // An erased flash is 0x200000 bytes of 0xFF, which add up to 0x1FE00000; that is the sum in both
  // check-sum replies.
  const Case cases[] = {
      {"write-mode request", {0xD6}, {0x81}},
      {"mode request without ack", {0xD9}, {}},
      {"sector size", {0x82, 0x05}, {0x84, 0x05}},
      {"erase", {0x85, 0x1F, 0x00, 0x00, 0x00, 0x10}, {0x85}},
      {"full check-sum of an erased flash", {0x86}, {0x86, 0x1F, 0xE0, 0x00, 0x00}},
      {"comparison request is not compared",
       {0x89, 0xA5, 0x00, 0x00, 0x01},
       {0x86, 0x1F, 0xE0, 0x00, 0x00}},
      {"transfer sum of no data", {0x84, 0, 0, 0, 0}, {0x82}},
      {"transfer sum that differs", {0x84, 0, 0, 0, 1}, {0x83, 0x03}},
      {"bytes below 0x81 and unknown kinds start nothing",
       {0x00, 0x7F, 0x80, 0x87, 0xFF, 0xD6},
       {0x81}},
      {"frame bytes >= 0x81 are operands, not frames", {0x82, 0xD6, 0xD6}, {0x84, 0xD6, 0x81}},
  };
  for (const Case& c : cases) {
    // A fresh responder for each case keeps sector code, sums and flash from carrying over to the
    // next one.
    Responder tu;
    EXPECT_EQ(talk(tu, c.in), c.reply) << c.name;
  }
}

TEST(Responder, RecordsFramesAndCountsIgnoredBytes) {
  Responder tu;
  // The two ignored bytes are 0x00 before the first frame and 0x42 between the frames. With the
  // 2-byte and the 5-byte frame that makes 9 bytes in.
  talk(tu, {0x00, 0x82, 0x03, 0x42, 0x89, 1, 2, 3, 4});
  ASSERT_EQ(tu.frames().size(), 2u);
  EXPECT_EQ(tu.frames()[0].kind, 0x82);
  EXPECT_EQ(tu.frames()[0].bytes, (Bytes{0x82, 0x03}));
  EXPECT_EQ(tu.frames()[1].bytes, (Bytes{0x89, 1, 2, 3, 4}));
  EXPECT_EQ(tu.expected_sum(), 0x01020304u);
  EXPECT_EQ(tu.counters().ignored_bytes, 2u);
  EXPECT_EQ(tu.counters().by_kind[0x89], 1u);
  EXPECT_EQ(tu.counters().bytes_in, 9u);
}

TEST(Responder, NoReplyBeforeTheLastByteOfAFrame) {
  Responder tu;
  const Bytes erase = {0x85, 0x00, 0x10, 0x00, 0x00, 0x01};
  // Stops one byte short of the end; the last byte is fed alone below, to show that it is the one
  // that brings the reply.
  for (std::size_t i = 0; i + 1 < erase.size(); ++i) {
    tu.feed(erase[i]);
    EXPECT_TRUE(tu.take_due().empty()) << "after byte " << i;
  }
  tu.feed(erase.back());
  EXPECT_EQ(tu.take_due(), Bytes{0x85});
}

// The data of a block is filled with 0xD6: a frame cut too short would answer the rest as
// Write-Mode requests, one cut too long would swallow the request after it.
TEST(Responder, DataBlockLengthFollowsTheLastDesignatedCode) {
  // Code 0 here stands for sending no designation at all, which leaves the default of 512 bytes in
  // force.
  for (int code = 0; code <= 7; ++code) {
    Responder tu;
    Bytes expected;
    std::uint32_t size = 512;  // code 3 until a designation
    if (code != 0) {
      EXPECT_EQ(talk(tu, {0x82, static_cast<std::uint8_t>(code)}),
                (Bytes{0x84, static_cast<std::uint8_t>(code)}));
      size = 128u << (code - 1);
    }
    Bytes in = data_block(0x1000, Bytes(size, 0xD6));
    // One real request follows the block, so exactly one 0x81 must come back.
    in.push_back(0xD6);
    EXPECT_EQ(talk(tu, in), Bytes{0x81}) << "code " << code;
    // The index is 1 when a designation was recorded ahead of the block, and 0 when the block is
    // the first frame.
    EXPECT_EQ(tu.frames()[code != 0].bytes.size(), 4 + size) << "code " << code;
    EXPECT_EQ(tu.flash().at(0x1000 + size - 1), 0xD6);
    // The byte just past the block must still be erased, which shows that the trailing request was
    // not stored as data.
    EXPECT_EQ(tu.flash().at(0x1000 + size), 0xFF);
  }
}

TEST(Responder, CodeOutsideOneToSevenIsEchoedAndKeepsTheBlockSize) {
  Responder tu;
  talk(tu, {0x82, 0x02});
  EXPECT_EQ(talk(tu, {0x82, 0x00}), (Bytes{0x84, 0x00}));
  EXPECT_EQ(talk(tu, {0x82, 0x09}), (Bytes{0x84, 0x09}));
  // Code 2 gives 128 << 1 = 256 bytes, and neither 0 nor 9 has replaced it.
  EXPECT_EQ(tu.block_size(), 256u);
}

TEST(Responder, TransferSumCoversTheBlocksSinceTheLastSumFrame) {
  Responder tu;
  const Bytes a = pattern(512, 1);
  const Bytes b = pattern(512, 99);
  const std::uint32_t sum_a = std::accumulate(a.begin(), a.end(), 0u);
  const std::uint32_t sum_b = std::accumulate(b.begin(), b.end(), 0u);

  EXPECT_TRUE(talk(tu, data_block(0x000000, a)).empty());
  EXPECT_TRUE(talk(tu, data_block(0x000200, b)).empty());
  EXPECT_EQ(tu.transfer_sum(), sum_a + sum_b);
  EXPECT_EQ(talk(tu, sum_frame(sum_a + sum_b)), Bytes{0x82});
  EXPECT_EQ(tu.transfer_sum(), 0u);

  // A wrong sum is refused, and the next area starts from 0 all the same.
  talk(tu, data_block(0x010000, a));
  // A mismatch clears the running sum as well; otherwise the next block's sum would be added to
  // `sum_a` and the sum frame after it refused.
  EXPECT_EQ(talk(tu, sum_frame(sum_a + 1)), (Bytes{0x83, 0x03}));
  talk(tu, data_block(0x010000, b));
  EXPECT_EQ(talk(tu, sum_frame(sum_b)), Bytes{0x82});
  EXPECT_EQ(tu.counters().sums_matched, 2u);
  EXPECT_EQ(tu.counters().sums_mismatched, 1u);

  // The flash holds what was sent last (a plain store).
  EXPECT_TRUE(std::equal(a.begin(), a.end(), tu.flash().bytes().begin()));
  // Blocks `a` and `b` were sent to neighbouring addresses, 0 and 0x200, so this also shows that
  // the second did not disturb the first.
  EXPECT_TRUE(std::equal(b.begin(), b.end(), tu.flash().bytes().begin() + 0x200));
  EXPECT_TRUE(std::equal(b.begin(), b.end(), tu.flash().bytes().begin() + 0x10000));
}

// Both blocks add up to 65280. Had the designation not cleared the sum, the responder would hold
// 130560 at the sum frame and answer with a write error.
TEST(Responder, DesignationForgetsTheSumOfAnAbandonedWrite) {
  Responder tu;
  talk(tu, data_block(0, pattern(512, 5)));  // the PC gave up before the sum frame
  talk(tu, {0x82, 0x03});
  const Bytes data = pattern(512, 6);
  talk(tu, data_block(0, data));
  EXPECT_EQ(talk(tu, sum_frame(std::accumulate(data.begin(), data.end(), 0u))), Bytes{0x82});
}

TEST(Responder, TransferSumWrapsAtThirtyTwoBits) {
  // Without this the responder would keep a copy of all 2057 frames, about 17 MB.
  Responder tu(configured([](SimConfig& c) { c.keep_record = false; }));
  talk(tu, {0x82, 0x07});
  // 8192 x 0xFF per block; 2057 blocks pass 2^32 (0xFFFFFFFF / 0x1FE000 = 2056.03).
  const Bytes ff(8192, 0xFF);
  std::uint32_t expected = 0;
  for (int i = 0; i < 2057; ++i) {
    talk(tu, data_block(0, ff));
    // Wraps in 32 bits just as the responder's sum does. After the last block it stands at 2057 x
    // 2088960 - 2^32 = 2023424, less than one block's sum, which the check below uses as proof of
    // the wrap.
    expected += 8192u * 0xFF;
  }
  EXPECT_LT(expected, 8192u * 0xFF);  // it did wrap
  EXPECT_EQ(talk(tu, sum_frame(expected)), Bytes{0x82});
}

TEST(Responder, FullCheckSumIsTheSumOfAllFlashBytes) {
  Responder tu;
  EXPECT_EQ(tu.flash().full_sum(), 0x1FE00000u);
  // Zeroing the last 512 bytes takes 512 x 255 = 0x1FE00 off the erased sum, leaving 0x1FDE0200.
  talk(tu, data_block(0x1FFE00, Bytes(512, 0x00)));
  EXPECT_EQ(tu.flash().full_sum(), 0x1FE00000u - 512u * 0xFF);
  EXPECT_EQ(talk(tu, {0x86}), (Bytes{0x86, 0x1F, 0xDE, 0x02, 0x00}));
}

TEST(Flash, EraseClearsOperandTimes4096BytesClippedAtTheEnd) {
  struct Case {
    std::uint32_t address;
    std::uint16_t operand;
    std::uint32_t first, end;  // erased range
  };
  const Case cases[] = {
      {0x1F0000, 0x0010, 0x1F0000, 0x200000},  // exactly to the end
      {0x001000, 0x0001, 0x001000, 0x002000},
      {0x000800, 0x0002, 0x000800, 0x002800},  // unaligned start is taken as it is
      {0x1FF000, 0xFFFF, 0x1FF000, 0x200000},  // clipped
      {0x000000, 0x0000, 0, 0},                // nothing
      {0x200000, 0x0001, 0, 0},                // past the flash: nothing
  };
  for (const Case& c : cases) {
    Flash flash;
    const std::vector<std::uint8_t> zeros(Flash::kSize, 0);
    // The flash is filled with zeros first, so that 0xFF afterwards can only come from the erase.
    flash.program(0, zeros.data(), zeros.size());
    flash.erase(c.address, c.operand);
    std::uint32_t erased = 0;
    // Each comparison adds 0 or 1. The total with the checks on both ends below pins down the
    // range: 0x0800 with operand 2 must give 0x2000 erased bytes, up to 0x27FF.
    for (std::uint32_t a = 0; a < Flash::kSize; ++a) erased += flash.at(a) == 0xFF;
    EXPECT_EQ(erased, c.end - c.first) << std::hex << c.address;
    // An empty range has no first or last byte to look at, and `c.end - 1` would wrap round for an
    // end of 0.
    if (c.end > c.first) {
      EXPECT_EQ(flash.at(c.first), 0xFF);
      EXPECT_EQ(flash.at(c.end - 1), 0xFF);
      if (c.first > 0) {
        EXPECT_EQ(flash.at(c.first - 1), 0x00);
      }
    }
  }
}

TEST(Responder, EraseFrameErasesThroughTheFlash) {
  Responder tu;
  talk(tu, data_block(0x1F0000, Bytes(512, 0x00)));
  // This block ends at 0x1EFFFF, right below the erased area, so its last byte shows whether the
  // erase began too early.
  talk(tu, data_block(0x1EFE00, Bytes(512, 0x00)));
  EXPECT_EQ(talk(tu, {0x85, 0x1F, 0x00, 0x00, 0x00, 0x10}), Bytes{0x85});
  EXPECT_EQ(tu.flash().at(0x1F0000), 0xFF);
  EXPECT_EQ(tu.flash().at(0x1EFFFF), 0x00);
  EXPECT_TRUE(tu.take_flash_changed());
  // The second call finds the flag already cleared by the first.
  EXPECT_FALSE(tu.take_flash_changed());
}

TEST(Responder, BlockPastTheEndStoresWhatFits) {
  Responder tu;
  // Only 256 of the 512 bytes fit between 0x1FFF00 and the end at 0x1FFFFF.
  talk(tu, data_block(0x1FFF00, Bytes(512, 0x11)));
  EXPECT_EQ(tu.flash().at(0x1FFFFF), 0x11);
  EXPECT_EQ(tu.flash().at(0x1FFEFF), 0xFF);
}

TEST(ResponderFaults, ChangeOnlyTheLineBack) {
  struct Case {
    const char* name;
    SimConfig config;
    Bytes in;
    Bytes reply;
  };
  // Three whole blocks in one stream, so that a rule for the second has a frame before and after
  // it that must stay unanswered.
  const Bytes three_blocks = [] {
    Bytes in;
    for (std::uint32_t a : {0x000u, 0x200u, 0x400u}) {
      const Bytes block = data_block(a, Bytes(512, 0));
      in.insert(in.end(), block.begin(), block.end());
    }
    return in;
  }();
  const Case cases[] = {
      {"silent", configured([](SimConfig& c) { c.silent = true; }), {0xD6, 0x82, 0x03, 0x86}, {}},
      {"wrong echo",
       configured([](SimConfig& c) { c.wrong_echo = true; }),
       {0x82, 0x03},
       {0x84, 0x04}},
      {"write error after the second block",
       with_fault(0x83, 2, {0x83, 0x01}),
       three_blocks,
       {0x83, 0x01}},
      {"write error after the sum frame",
       with_fault(0x84, 0, {0x83, 0x0B}),
       {0x84, 0, 0, 0, 0},
       {0x83, 0x0B}},
      {"erase error", with_fault(0x85, 0, {0x88, 0x06}), {0x85, 0, 0, 0, 0, 1}, {0x88, 0x06}},
      {"garbage in place of the ack", with_fault(0xD6, 0, {0x00, 0x55}), {0xD6}, {0x00, 0x55}},
      {"no reply to one frame",
       with_fault(0x85, 1, {}),
       {0x85, 0, 0, 0, 0, 1, 0x85, 0, 0, 0, 0, 1},
       {0x85}},
      {"sum cut after two bytes", with_fault(0x86, 0, {}, 3), {0x86}, {0x86, 0x1F, 0xE0}},
      {"first matching rule wins",
       configured([](SimConfig& c) {
         // The first 0xD6 skips the rule for frame 2 and meets the catch-all, which cuts its ack
         // to nothing. The second matches both rules and gets 0x42 from the earlier one.
         c.faults = {ReplyFault{0xD6, 2, {0x42}, -1}, ReplyFault{0xD6, 0, {}, 0}};
       }),
       {0xD6, 0xD6},
       {0x42}},
  };
  for (const Case& c : cases) {
    Responder tu(c.config);
    EXPECT_EQ(talk(tu, c.in), c.reply) << c.name;
    // An empty or altered reply alone could also mean that no frame was recognised; the count
    // rules that out.
    EXPECT_GT(tu.counters().frames, 0u) << c.name;
  }
}

TEST(ResponderFaults, SilentTuStillActsOnFrames) {
  Responder tu(configured([](SimConfig& c) { c.silent = true; }));
  talk(tu, {0x85, 0, 0, 0, 0, 1});
  talk(tu, data_block(0, Bytes(512, 0)));
  // The erase leaves 0xFF here, so 0x00 shows that the block was stored although nothing was
  // answered.
  EXPECT_EQ(tu.flash().at(0), 0x00);
  EXPECT_EQ(tu.frames().size(), 2u);
}

TEST(ResponderFaults, DelayHoldsEveryReplyForItsTicks) {
  Responder tu(configured([](SimConfig& c) { c.reply_delay_ticks = 5; }));
  EXPECT_TRUE(talk(tu, {0x82, 0x03}).empty());
  EXPECT_EQ(tu.next_due(), 5u);
  for (int i = 0; i < 4; ++i) tu.tick();
  EXPECT_TRUE(tu.take_due().empty());
  // Fed at tick 4 while the first reply still waits for tick 5, so two replies with different due
  // ticks are queued at once.
  tu.feed(0xD6);  // due at tick 9
  tu.tick();
  EXPECT_EQ(tu.take_due(), (Bytes{0x84, 0x03}));
  // Jumps from tick 5 to 9 in one step, where the loop above went tick by tick.
  tu.advance_to(9);
  EXPECT_EQ(tu.take_due(), Bytes{0x81});
  EXPECT_FALSE(tu.next_due().has_value());
}

TEST(ResponderFaults, LineDropsAfterTheGivenFrames) {
  Responder tu(configured([](SimConfig& c) { c.drop_after_frames = 2; }));
  EXPECT_EQ(talk(tu, {0xD6}), Bytes{0x81});
  EXPECT_FALSE(tu.line_dropped());
  EXPECT_TRUE(talk(tu, {0x85, 0, 0, 0, 0, 1}).empty());  // acted on, not answered
  EXPECT_TRUE(tu.line_dropped());
  EXPECT_TRUE(talk(tu, {0xD6}).empty());
  EXPECT_EQ(tu.frames().size(), 2u);
  // One byte for the first request and six for the erase. The 0xD6 fed after the drop is not even
  // counted.
  EXPECT_EQ(tu.counters().bytes_in, 7u);
}

}  // namespace
}  // namespace tuflash::sim
