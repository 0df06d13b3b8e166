// The host options end to end against the simulated T/U on a pseudo-terminal: --progress
// reaches the run's total, --trace holds exactly the bytes that the T/U got and sent, and
// without the options the screen is what it always was.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "sim/pty_sim.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kEsc = "\x1b";

class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ScratchDir::write(dir_.file("TEST.DAT"),
                      "20:115200\n21:0\n22:1\n23:8\n60:NONE\n62:0 2\n63:0 1800\n63:2000 2100\n");
    const Bytes image = run_of(0x3000, 7);
    ScratchDir::write(dir_.file("CHAR"), std::string(image.begin(), image.end()));
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim_.start(config, &error)) << error;
  }

  // Items 3 and 4 (Enter: the Write-Data file CHAR), then END: the screen.
  std::string write_run(std::vector<std::string> options) {
    std::vector<std::string> argv{tuflash_bin(), "--port", sim_.slave_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("TEST.DAT");
    PtySession session;
    EXPECT_TRUE(session.start(argv, dir_.path().string()));
    EXPECT_TRUE(session.wait_for("Select Number"));
    session.type("3\n");
    EXPECT_TRUE(session.wait_for_new("Select Number"));
    session.type("4\n");
    EXPECT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
    session.type("\r");
    EXPECT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
    EXPECT_NE(session.text().find("Flash Memory was written successfully."), std::string::npos)
        << session.text();
    session.type(kEsc);
    EXPECT_TRUE(session.wait_for_new("Select Number"));
    session.type("8\n");
    EXPECT_EQ(session.wait_exit(), 0);
    return session.output();
  }

  ScratchDir dir_{ScratchDir::Cwd::kStay};
  sim::PtySim sim_;
};

// The bytes of the trace's lines in one direction, in order.
Bytes traced(const std::string& trace, const std::string& direction) {
  Bytes bytes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" " + direction + " ");
    if (at == std::string::npos) continue;
    std::istringstream hex(line.substr(line.find(':', at) + 1));
    for (std::string two; hex >> two;)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(two, nullptr, 16)));
  }
  return bytes;
}

TEST_F(HostOptions, ProgressReachesTheTotalAndTraceHoldsEveryByte) {
  const std::string screen = write_run({"--progress", "--trace", dir_.file("trace.txt")});
  // Two write entries: 12 blocks of 512 and one of 512.
  EXPECT_NE(screen.find("\rentry 3 of 3 write: 512/512 bytes, run 6656/6656 bytes"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("entry 1 of 3 erase"), std::string::npos);

  const std::string trace = ScratchDir::read(dir_.file("trace.txt"));
  Bytes frames;
  for (const sim::Frame& f : sim_.frames())
    frames.insert(frames.end(), f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(traced(trace, "PC>TU"), frames);
  EXPECT_EQ(sim_.counters().ignored_bytes, 0u);
  EXPECT_EQ(traced(trace, "TU>PC").size(), sim_.counters().bytes_out);
  EXPECT_NE(trace.find("PC>TU data block 000000 512 bytes sum"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TU>PC Write-Completion: 82"), std::string::npos);
  EXPECT_NE(trace.find("TU>PC Full Check-Sum "), std::string::npos);
  EXPECT_NE(trace.find("event line opened, 115200 bit/s 8N1"), std::string::npos);
}

TEST_F(HostOptions, WithoutProgressTheScreenIsUnchanged) {
  const std::string plain = write_run({});
  EXPECT_EQ(plain.find("entry "), std::string::npos);
  EXPECT_EQ(plain.find("\x1b[K"), std::string::npos);
  // The trace changes nothing on the screen either.
  EXPECT_EQ(write_run({"--trace", dir_.file("trace.txt")}), plain);
}

}  // namespace
}  // namespace tuflash::e2e
