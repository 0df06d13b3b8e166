// The progress line's figures on the virtual host, on a clock the test moves: the bytes it
// calls sent are those the line has carried (what the host says it still holds, and what
// the line's speed allows), an area is complete only once the T/U has answered, and on
// output that is not a terminal a long entry still gives a line every few seconds.
#include "observe/progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/unit.h"
#include "protocol/wire.h"
#include "settings/run_state.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

constexpr std::int64_t kMs = 1'000'000;

class ProgressFigures : public ::testing::Test {
 protected:
  // 9600 bit/s 8N1: 960 bytes a second. An erase, then four blocks of 512.
  ProgressFigures() {
    vh.unit().rs.BITLENGTH = 3;
    vh.unit().rs.PARITY = 0;
    vh.unit().rs.STOPBIT = 1.0f;
    vh.unit().rs.SCW_ADR[0] = tg_cw{2, 0, 1, 0};
    vh.unit().rs.SCW_ADR[1] = tg_cw{3, 0, 0x7FF, 0};
  }

  std::unique_ptr<Progress> start(bool terminal) {
    auto p = std::make_unique<Progress>(terminal, [this] { return now_ns; });
    p->line_opened(LineSettings{9600, 0x03});
    p->walk_begin(vh.unit());
    return p;
  }
  // One data block frame handed to the host.
  void hand_block(Progress& p, std::uint32_t address) {
    p.sent(kDataBlockCommand);
    p.sent(static_cast<std::uint8_t>(address >> 16));
    p.sent(static_cast<std::uint8_t>(address >> 8));
    p.sent(static_cast<std::uint8_t>(address));
    for (int i = 0; i < 512; ++i) p.sent(0x5A);
  }
  // The erase entry, answered after `ms`.
  void erase_entry(Progress& p, std::int64_t ms) {
    p.entry_begin(vh.unit(), 0);
    for (const int b : {int{kBlockEraseCommand}, 0, 0, 0, 0, 1})
      p.sent(static_cast<std::uint8_t>(b));
    now_ns += ms * kMs;
    p.waiting();
    p.entry_end(vh.unit(), 0, true);
  }

  VirtualHostScope vh;
  std::int64_t now_ns = 0;
};

// Each row: the blocks handed over at once at the start of the write entry, how long after
// the test looks, what the host says it still holds then, and the line then.
TEST_F(ProgressFigures, SentIsWhatTheLineCarriedNotWhatWasHandedOver) {
  struct Row {
    const char* name;
    int blocks;
    std::int64_t after_ms;
    std::size_t unsent;
    const char* line;
  };
  const Row rows[] = {
      // The host holds them all: nothing is on the wire yet.
      {"all held", 2, 500, 1032,
       "entry 2 of 2 write: 0/2048 bytes, run 0/2048 bytes, 0.00 KB/s, 0:02 left"},
      // A pseudo-terminal tells nothing: the line's speed bounds what went, 480 bytes in
      // 0.5 s, and the 552 still queued are all counted as data. The rate is the walk's,
      // the erase's 3 s included.
      {"speed bounds", 2, 500, 0,
       "entry 2 of 2 write: 472/2048 bytes, run 472/2048 bytes, 0.13 KB/s, 0:01 left"},
      // The host holds 100 and the line could have carried more: the host's figure.
      {"host's figure", 2, 2000, 100,
       "entry 2 of 2 write: 924/2048 bytes, run 924/2048 bytes, 0.18 KB/s, 0:01 left"},
      // Everything handed over and nothing held: still one byte short until the T/U answers.
      {"unconfirmed", 4, 9000, 0,
       "entry 2 of 2 write: 2047/2048 bytes, run 2047/2048 bytes, 0.17 KB/s, 0:00 left"},
  };
  for (const Row& r : rows) {
    now_ns = 0;
    vh->unsent = 0;
    auto p = start(false);
    // The erase took 3 s: the idle line banks nothing for the blocks that come after it.
    erase_entry(*p, 3000);
    p->entry_begin(vh.unit(), 1);
    for (int b = 0; b < r.blocks; ++b) hand_block(*p, static_cast<std::uint32_t>(b) * 512);
    now_ns += r.after_ms * kMs;
    vh->unsent = r.unsent;
    p->waiting();
    EXPECT_EQ(p->line(), r.line) << r.name;
  }
}

TEST_F(ProgressFigures, AreaIsCompleteWhenTheTuAnswersAndTheRateStaysBelowTheLineSpeed) {
  auto p = start(false);
  erase_entry(*p, 100);
  p->entry_begin(vh.unit(), 1);
  double fastest = 0;
  for (int b = 0; b < 4; ++b) {
    hand_block(*p, static_cast<std::uint32_t>(b) * 512);
    now_ns += 250 * kMs;
    p->waiting();
    const std::string line = p->line();
    const double rate = std::stod(line.substr(line.rfind(", ", line.find(" KB/s")) + 2));
    fastest = std::max(fastest, rate);
  }
  EXPECT_LE(fastest, 0.96);
  for (const int b : {int{kTransferSumCommand}, 0, 0, 0, 0}) p->sent(static_cast<std::uint8_t>(b));
  now_ns += 10000 * kMs;  // long enough for the line to carry it all
  p->waiting();
  EXPECT_NE(p->line().find("run 2047/2048"), std::string::npos) << p->line();
  p->entry_end(vh.unit(), 1, true);  // the Write-Completion
  EXPECT_NE(p->line().find("write: 2048/2048 bytes, run 2048/2048 bytes"), std::string::npos)
      << p->line();
  EXPECT_NE(p->line().find("0:00 left"), std::string::npos);
}

// Output that is not a terminal: a line when each entry ends, and no gap of more than 5 s
// between lines while a long write goes on at 960 bytes a second.
TEST_F(ProgressFigures, PlainOutputGivesALineAtLeastEveryFiveSeconds) {
  vh.unit().rs.SCW_ADR[1] = tg_cw{3, 0, 0x3FFF, 0};  // 32 blocks: about 17 s
  auto p = start(false);
  erase_entry(*p, 20);
  std::vector<std::int64_t> line_times;
  std::size_t lines_seen = 0;
  auto look = [&] {
    std::size_t lines = 0;
    for (char c : vh->screen) lines += c == '\n';
    for (; lines_seen < lines; ++lines_seen) line_times.push_back(now_ns);
  };
  look();
  p->entry_begin(vh.unit(), 1);
  for (int b = 0; b < 32; ++b) {
    hand_block(*p, static_cast<std::uint32_t>(b) * 512);
    // The foreground waits for room meanwhile, looking every 100 ms.
    for (int wait = 0; wait < 5; ++wait) {
      now_ns += 100 * kMs;
      p->waiting();
      look();
    }
  }
  p->entry_end(vh.unit(), 1, true);
  look();
  ASSERT_GE(line_times.size(), 5u) << vh->screen;
  for (std::size_t i = 1; i < line_times.size(); ++i) {
    EXPECT_LE(line_times[i] - line_times[i - 1], 5000 * kMs) << vh->screen;
  }
  EXPECT_NE(vh->screen.find("entry 2 of 2 write: 16384/16384 bytes"), std::string::npos);
  EXPECT_EQ(vh->screen.find('\r'), std::string::npos);  // nothing drawn in place
}

}  // namespace
}  // namespace tuflash
