// tuflash.exe under wine against a T/U: the simulated one served by tusim on the Linux end
// of the COM port's pseudo-terminal, or a bare pseudo-terminal that never answers. Mode
// request, the example's Write-Data build, write and Full Check-Sum, ESC at a wait, a T/U
// fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/sha256.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kEsc = "\x1b";
constexpr Seconds kStart{30};

std::string parameters(const std::string& extra) {
  return std::string("20:115200\n21:0\n22:1\n23:8\n") + extra;
}

class WineTu : public ::testing::Test {
 protected:
  std::string screen() const { return wine_screen(session.output()); }
  void start(const std::string& port) {
    ASSERT_TRUE(start_exe(session, {"--port", port, "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number", kStart)) << screen();
  }
  // ESC on its own: an ESC followed at once by a key reaches wine's console as Alt+key,
  // which the key input reads as ESC and the key, but the line input as the key alone.
  void escape() {
    session.type(kEsc);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void end() {
    session.type("8\r");
    EXPECT_EQ(session.wait_exit(kStart), 0) << screen();
  }
  // Runs a start-menu item that ends at an ESC prompt, expects `shown` on the screen, and
  // goes back to the start menu.
  void run_to_esc_prompt(const char* selection, const std::string& shown,
                         Seconds timeout = Seconds(10)) {
    session.type(selection);
    ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)", timeout)) << screen();
    EXPECT_NE(screen().find(shown), std::string::npos) << screen();
    escape();
    ASSERT_TRUE(session.wait_for_new("Select Number"));
  }
  ScratchDir dir{ScratchDir::Cwd::kStay};
  PtySession session;
};

TEST_F(WineTu, ModeRequestWithAckReturnsToTheMenuAtOnce) {
  Tusim sim;
  ASSERT_FALSE(sim.path().empty());
  ComLease com(sim.path());
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  start(com.name());
  session.type("3\r");
  ASSERT_TRUE(session.wait_for_new("Sending Write-Mode request. Please turn T/U's Power ON."));
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  EXPECT_EQ(screen().find("Cannot receive"), std::string::npos) << screen();
  end();
}

// Nobody answers: requests every 10 ticks until ACKTIME (1000 ticks, about 1 s) is out,
// then the END/Return prompt; with TXTIME 1 the tick itself sends one on every tick. The
// counts allow for wine's wake-ups coming late when many tests run at once (each request
// is 10 or more ticks after the one before); the rate itself is bench/cpu_wait's.
TEST_F(WineTu, ModeRequestTimesOutWithRequestsOnTheLine) {
  const struct {
    const char* settings;
    std::size_t at_least;
  } cases[] = {{"50:1000\n", 20}, {"30:1\n50:1000\n", 500}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    LinePty line;
    ComLease com(line.path());
    ScratchDir::write(dir.file("TEST.DAT"), parameters(c.settings));
    PtySession s;
    ASSERT_TRUE(start_exe(s, {"--port", com.name(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(s.wait_for("Select Number", kStart));
    s.type("3\r");
    ASSERT_TRUE(s.wait_for_new("2. Return to Start screen"));
    EXPECT_NE(wine_screen(s.output()).find("Cannot receive Write-Mode ACK."), std::string::npos);
    const std::vector<std::uint8_t> sent = line.drain();
    EXPECT_GE(sent.size(), c.at_least);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), 0xD6), static_cast<long>(sent.size()));
    s.type("2\r");
    ASSERT_TRUE(s.wait_for_new("Select Number"));
    s.type("8\r");
    EXPECT_EQ(s.wait_exit(kStart), 0);
  }
}

// Item 7 on COM12, named in the device namespace as ports from COM10 up must be.
TEST_F(WineTu, ReadsTheFullCheckSumThroughComTwelve) {
  Tusim sim;
  ComLease com(sim.path(), 12);
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  start("\\\\.\\COM12");
  run_to_esc_prompt("7\r",
                    "Full Check-Sum calculation finished successfuly.\r\n"
                    "Full Check-Sum = 1fe00000 H");
  end();
}

// ESC while an exchange waits for a T/U that does not answer.
TEST_F(WineTu, EscapeEndsAWaitForTheTu) {
  LinePty line;
  ComLease com(line.path());
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  start(com.name());
  session.type("7\r");
  ASSERT_TRUE(session.wait_for_new("Calculating Full Check-Sum."));
  session.drain(Seconds(0.3));
  run_to_esc_prompt(kEsc, "Transaction discontinued while calculating Check-Sum.");
  end();
}

// A T/U that answers the erase with an error code (11, block erasure): its message and the
// address line.
TEST_F(WineTu, EraseErrorOfTheTuIsShown) {
  Tusim sim("", {"--reply", "85:0:880b"});
  ComLease com(sim.path());
  ScratchDir::write(dir.file("TEST.DAT"), parameters("60:X\n70:a:\\IMAGE.BIN\n62:0 2\n"));
  ScratchDir::write(dir.file("IMAGE.BIN"), std::string(0x1000, '\xFF'));
  start(com.name());
  session.type("4\r");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)"));
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)")) << screen();
  EXPECT_NE(screen().find("Error occurred in Block Erasure.\r\n"
                          " --- transfering sector address = 0 H"),
            std::string::npos)
      << screen();
  escape();
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  end();
}

// The example of the README: item 5 builds DEMO.BIN from DEMO.HEX, 3 puts the T/U into
// write mode, 4 erases and writes and saves DEMO.SUM, 6 compares the Full Check-Sum.
TEST_F(WineTu, ExampleIsBuiltWrittenAndCompared) {
  copy_examples(dir.path());
  Tusim sim(dir.file("flash.bin"));
  ComLease com(sim.path());
  ASSERT_TRUE(start_exe(session, {"--port", com.name(), "DEMO.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart));

  session.type("5\r");
  ASSERT_TRUE(session.wait_for_new("New File-name (Drive#,Full-pass)"));
  run_to_esc_prompt("\r", "Making Write-Data finished successfully.[a:\\DEMO.BIN]");
  session.type("3\r");
  ASSERT_TRUE(session.wait_for_new("Sending Write-Mode request."));
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("4\r");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)"));
  run_to_esc_prompt("\r", "Flash Memory was written successfully.[a:\\DEMO.BIN]", Seconds(30));
  run_to_esc_prompt("6\r",
                    "Full Check-Sum of Parameter-File:1fcfaf51 H\r\n"
                    "Calculated value of T/U         :1fcfaf51 H");
  end();
  sim.stop();

  const std::string image = ScratchDir::read(dir.file("DEMO.BIN"));
  ASSERT_EQ(image.size(), 0x100000u);
  const std::string flash = ScratchDir::read(dir.file("flash.bin"));
  ASSERT_EQ(flash.size(), 0x200000u);
  EXPECT_EQ(flash.substr(0, 0x1800), image.substr(0, 0x1800));
  std::uint32_t area = 0;
  for (std::size_t i = 0; i < 0x1800; ++i) area += static_cast<std::uint8_t>(image[i]);
  char expected[64];
  std::snprintf(expected, sizeof expected, "00000000-00001800:%08X\r\nFULL:1FCFAF51", area);
  EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")), std::string(expected) + std::string(1, '\0'));
}

// The example named with a Windows directory in front (the run works in that directory),
// with a report and a trace: item 7's report line carries the Full Check-Sum, item 5's the
// SHA-256 of the Write-Data file (Windows' own SHA-256), the trace the frames; --check
// reads the same files without a line.
TEST_F(WineTu, ReportTraceCheckAndADirectoryTheWindowsWay) {
  const std::string examples = std::string(TUFLASH_SOURCE_DIR) + "/examples/";
  std::filesystem::create_directory(dir.file("work"));
  for (const char* name : {"DEMO.DAT", "DEMO.HEX"}) {
    std::filesystem::copy_file(examples + name, dir.file(std::string("work/") + name));
  }
  PtySession check;
  ASSERT_TRUE(start_exe(check, {"--check", "work\\DEMO.DAT"}, dir.path()));
  EXPECT_EQ(check.wait_exit(kStart), 0) << wine_screen(check.output());
  EXPECT_NE(wine_screen(check.output()).find("Every data byte is used."), std::string::npos)
      << wine_screen(check.output());

  Tusim sim;
  ComLease com(sim.path());
  ASSERT_TRUE(start_exe(
      session,
      {"--port", com.name(), "--report", "runs.json", "--trace", "line.txt", "work\\DEMO.DAT"},
      dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number", kStart)) << screen();
  session.type("5\r");
  ASSERT_TRUE(session.wait_for_new("New File-name (Drive#,Full-pass)"));
  run_to_esc_prompt("\r", "Making Write-Data finished successfully.[a:\\DEMO.BIN]");
  run_to_esc_prompt("7\r", "Full Check-Sum = 1fe00000 H");
  end();

  const std::string image = ScratchDir::read(dir.file("work/DEMO.BIN"));
  EXPECT_EQ(image.size(), 0x100000u) << "written in the parameter file's directory";
  const std::string report = ScratchDir::read(dir.file("runs.json"));
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
  std::string error;
  const std::string sha = sha256_of_file(dir.file("work/DEMO.BIN"), &error);
  ASSERT_EQ(sha.size(), 64u) << error;
  EXPECT_NE(report.find("\"sha256\":\"" + sha + "\""), std::string::npos) << report;
  EXPECT_NE(report.find("1FE00000"), std::string::npos) << report;
  EXPECT_FALSE(ScratchDir::read(dir.file("line.txt")).empty());
}

}  // namespace
}  // namespace tuflash::e2e
