// --progress end to end against a simulated T/U that reads no faster than the line's speed,
// on a pseudo-terminal (which, unlike a UART, never says what it still holds): the rate
// shown never exceeds what the line can carry, the bytes shown as sent are bytes the T/U
// has, the area is complete only once the T/U has it all, and on output that is not a
// terminal a long entry still gives a line every 5 s.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/pty_sim.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"

namespace tuflash::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)";

// A progress line as it came, with what the T/U had received by the time it was read.
struct Seen {
  double at;  // seconds since the Enter that started the run
  std::string line;
  std::uint64_t tu_data;  // data bytes the T/U had, the last block's header not counted
  std::uint64_t tu_bytes;
};

// "run A/B bytes, R KB/s": A, B and R.
struct Figures {
  unsigned long long sent = 0, total = 0;
  double rate = 0;
};
Figures figures(const std::string& line) {
  Figures f;
  const std::size_t run = line.find("run ");
  EXPECT_NE(run, std::string::npos) << line;
  if (run == std::string::npos) return f;
  EXPECT_EQ(
      std::sscanf(line.c_str() + run, "run %llu/%llu bytes, %lf KB/s", &f.sent, &f.total, &f.rate),
      3)
      << line;
  return f;
}

class ProgressLine : public ::testing::Test {
 protected:
  // A Flash Memory Writer run of the one area [0, size) at `bps` (8N1), the simulated T/U
  // reading at that speed, with --progress onto a terminal or into a pipe: every progress
  // line as it came, up to the ESC prompt after message 3.
  std::vector<Seen> run(std::uint32_t bps, std::uint32_t size, bool pipe) {
    char parameters[96];
    std::snprintf(parameters, sizeof parameters, "20:%u\n21:0\n22:1\n23:8\n60:NONE\n63:0 %X\n",
                  static_cast<unsigned>(bps), static_cast<unsigned>(size - 1));
    ScratchDir::write(dir_.file("TEST.DAT"), parameters);
    ScratchDir::write(dir_.file("CHAR"), std::string(size, '\x5A'));
    sim::SimConfig config;
    config.pace_bps = bps;
    config.keep_record = false;
    std::string error;
    EXPECT_TRUE(sim_.start(config, &error)) << error;

    std::string command =
        "exec '" + tuflash_bin() + "' --port " + sim_.slave_path() + " --progress TEST.DAT";
    if (pipe) command += " | cat";
    EXPECT_TRUE(session_.start({"/bin/sh", "-c", command}, dir_.path().string()));
    EXPECT_TRUE(session_.wait_for("Select Number"));
    session_.type("4\n");
    EXPECT_TRUE(session_.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
    const std::size_t from = session_.output().size();
    session_.type("\r");

    // The bytes of the run: the opening designation (2), then blocks of 4 + 512.
    std::vector<Seen> seen;
    const auto started = Clock::now();
    std::size_t pos = from;
    for (;;) {
      session_.drain(Seconds(0.02));
      const double at = std::chrono::duration<double>(Clock::now() - started).count();
      const std::uint64_t in = sim_.counters().bytes_in;
      const std::uint64_t stream = in > 2 ? in - 2 : 0;
      const std::uint64_t blocks = stream / 516;
      const std::uint64_t part = stream % 516;
      const std::uint64_t data = blocks * 512 + (part > 4 ? part - 4 : 0);
      const std::string& out = session_.output();
      for (;;) {
        const std::size_t begin = out.find("entry ", pos);
        const std::size_t end =
            begin == std::string::npos ? begin : out.find_first_of("\r\n\x1b", begin);
        if (end == std::string::npos) break;
        seen.push_back(
            {at, out.substr(begin, end - begin), std::min<std::uint64_t>(data, size), in});
        pos = end;
      }
      if (out.find(kEscPrompt, from) != std::string::npos) break;
      if (at > 60) {
        ADD_FAILURE() << "the run did not end:\n" << session_.text();
        break;
      }
    }
    EXPECT_NE(session_.text().find("Flash Memory was written successfully."), std::string::npos);
    return seen;
  }

  ScratchDir dir_{ScratchDir::Cwd::kStay};
  sim::PtySim sim_;
  PtySession session_;
};

TEST_F(ProgressLine, OnATerminalTheRateStaysWithinTheLineAndTheEndComesWithTheLastByte) {
  const std::uint32_t size = 0x8000;  // 64 blocks: 2.9 s at 115200 bit/s
  const std::vector<Seen> seen = run(115200, size, false);
  ASSERT_GE(seen.size(), 5u);
  const std::uint64_t all_bytes = 2 + 64 * 516 + 5;  // up to the transfer sum
  bool complete = false;
  for (const Seen& s : seen) {
    const Figures f = figures(s.line);
    EXPECT_EQ(f.total, size);
    EXPECT_LE(f.rate, 11.52) << s.line;  // 115200 bit/s of 10-bit bytes
    // Sent is what the T/U has. Its reading falls a little behind the line's pace when its
    // thread is late (a busy machine), so allow twelve blocks; the line alone would be 18
    // Kbyte ahead (what the pseudo-terminal holds).
    EXPECT_LE(f.sent, s.tu_data + 12 * 516) << s.line << " at " << s.at << " s";
    if (f.sent == f.total && !complete) {
      complete = true;
      EXPECT_GE(s.tu_bytes, all_bytes) << s.line << " at " << s.at << " s";
    }
  }
  EXPECT_TRUE(complete);
  EXPECT_NE(seen.back().line.find("write: 32768/32768 bytes, run 32768/32768 bytes"),
            std::string::npos)
      << seen.back().line;
}

// 20 blocks at 9600 bit/s take 10.8 s: lines come while the entry lasts, not only at its end.
TEST_F(ProgressLine, IntoAPipeALongEntryGivesALineAtLeastEveryFiveSeconds) {
  const std::vector<Seen> seen = run(9600, 0x2800, true);
  ASSERT_GE(seen.size(), 3u);
  double last = 0;
  for (const Seen& s : seen) {
    EXPECT_LE(s.at - last, 5.5) << s.line;  // 5 s, and the scheduler's share
    EXPECT_LE(figures(s.line).rate, 0.96) << s.line;
    last = s.at;
  }
  EXPECT_NE(seen.back().line.find("entry 1 of 1 write: 10240/10240 bytes"), std::string::npos)
      << seen.back().line;
  EXPECT_EQ(session_.output().find("\rentry"), std::string::npos);
}

}  // namespace
}  // namespace tuflash::e2e
