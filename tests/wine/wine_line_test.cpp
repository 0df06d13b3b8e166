// tuflash.exe under wine on a COM port whose far end goes away or stops reading: tusim's
// --drop-after, --close-after and --stall-after behind the port. A lost port ends the
// exchange at once with its message below the host's own line, and the port is opened again
// once the T/U is back under the same name; a far end that takes no byte leaves ESC, the
// time-outs and the end of the console working.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "base/terminal_codes.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEsc = "\x1b";
constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)";
constexpr const char* kMenu = "Select Number";
constexpr const char* kFileNamePrompt = "Write File-name (Drive#,Full-pass)";
constexpr const char* kCutNotice = "tuflash: the T/U holds part of ";
constexpr Seconds kStart{30};

// The run's area list: an erase, then 1 Mbyte in blocks of 512 bytes, so that a far end
// that stops reading fills the line.
std::string parameters(bool short_waits) {
  std::string p = kRequiredSettings;
  p += "60:DEMO\n62:0 8\n72:12345678\n63:0 FFFFF\n";
  if (short_waits) p += "50:300\n51:300\n52:300\n53:300\n54:300\n";
  return p;
}

std::string image_pattern() { return pattern_bytes(kMbyte, 7); }

// tusim behind a leased COM port, switched off (its pseudo-terminal gone, the port's link
// pointing nowhere) and on again under the same port name.
class SwitchableTu {
 public:
  SwitchableTu() : com_("/nonexistent") {}
  ~SwitchableTu() { off(); }
  bool on(const std::vector<std::string>& options) {
    off();
    process_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{TUSIM_BIN};
    args.insert(args.end(), options.begin(), options.end());
    if (!process_->start(args)) return false;
    const std::string pts = process_->read_line();
    com_.point_at(pts);
    return !pts.empty();
  }
  void off() {
    if (process_) process_->stop();
    process_.reset();
    // Not left at the pseudo-terminal that was tusim's: another test may get its number.
    com_.point_at("/nonexistent");
  }
  const std::string& port() const { return com_.name(); }

 private:
  ComLease com_;
  std::unique_ptr<ChildProcess> process_;
};

class WineLine : public ::testing::Test {
 protected:
  void SetUp() override { ScratchDir::write(dir.file("CHAR"), image_pattern()); }
  void start(bool short_waits) {
    ScratchDir::write(dir.file("TEST.DAT"), parameters(short_waits));
    ASSERT_TRUE(start_exe(session(), {"--port", tu.port(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session().wait_for(kMenu, kStart)) << wine_screen(session().output());
  }
  // What came after the last screen clear, as the program wrote it.
  std::string last_screen() const {
    const std::string& raw = session().output();
    const std::size_t clear = raw.rfind(kClearScreen);
    return wine_screen(clear == std::string::npos ? raw : raw.substr(clear));
  }
  // Starts an item (item 4 with the Write-Data file the parameter file names).
  void select(char item) {
    session().type(std::string(1, item) + "\r");
    if (item == '4') {
      ASSERT_TRUE(session().wait_for_new(kFileNamePrompt));
      session().type("\r");
    }
  }
  // Runs an item and waits for `prompt`; the seconds it took.
  double run_item(char item, const char* prompt) {
    select(item);
    const auto started = Clock::now();
    EXPECT_TRUE(session().wait_for_new(prompt, Seconds(60))) << wine_screen(session().output());
    return std::chrono::duration<double>(Clock::now() - started).count();
  }
  // The last screen starts with the host's line of a lost port (when `lost`), then maybe
  // the line that tells of a block cut, then the message `first_line`. Wine's console
  // breaks the lines longer than its 80 columns.
  void expect_screen(bool lost, const std::string& first_line) {
    const std::string screen = last_screen();
    const std::size_t at = screen.find(first_line);
    ASSERT_NE(at, std::string::npos) << screen;
    std::string before;
    for (std::size_t i = 0; i < at; ++i) {
      if (screen.compare(i, 2, "\r\n") == 0) {
        ++i;
      } else {
        before += screen[i];
      }
    }
    if (lost) {
      const std::string notice = "tuflash: " + tu.port() + ": the serial port went away (";
      ASSERT_EQ(before.find(notice), 0u) << screen;
      before.erase(0, before.find(')') + 1);
    }
    if (before.rfind(kCutNotice, 0) == 0) before.erase(0, before.find("switch it off and on") + 20);
    EXPECT_EQ(before, "") << screen;
  }
  bool cut_shown() const { return last_screen().find(kCutNotice) != std::string::npos; }
  void escape() {
    session().type(kEsc);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  void end() {
    session().type("8\r");
    EXPECT_EQ(session().wait_exit(kStart), 0) << wine_screen(session().output());
  }

  ScratchDir dir{ScratchDir::Cwd::kStay};
  SwitchableTu tu;
  std::unique_ptr<PtySession> session_ = std::make_unique<PtySession>();
  PtySession& session() { return *session_; }
  const PtySession& session() const { return *session_; }
};

// The far end closes during an exchange, with the default time-outs of 618 s: the exchange
// ends at once with its message below the host's line. Switched off, the next exchange
// says so at once; on again under the same name, it works.
struct LostRow {
  const char* name;
  char item;
  std::vector<std::string> tusim;
  const char* message;
  const char* prompt;
};

// Test logs name a row rather than show its bytes.
inline void PrintTo(const LostRow& r, std::ostream* os) { *os << r.name; }

class WineLostPort : public WineLine, public ::testing::WithParamInterface<LostRow> {};

TEST_P(WineLostPort, EndsTheExchangeAtOnceAndIsOpenedAgain) {
  const LostRow& c = GetParam();
  ASSERT_TRUE(tu.on(c.tusim));
  start(false);
  EXPECT_LT(run_item(c.item, c.prompt), 20.0);
  expect_screen(true, c.message);
  session().type(c.item == '3' ? "2\r" : kEsc);
  ASSERT_TRUE(session().wait_for_new(kMenu));
  if (c.item == '4') {
    EXPECT_FALSE(std::filesystem::exists(dir.file("TEST.SUM")));
  }

  tu.off();
  EXPECT_LT(run_item('7', kEscPrompt), 20.0);
  expect_screen(true, "Cannot receive Full Check-Sum indication.");
  escape();
  ASSERT_TRUE(session().wait_for_new(kMenu));
  ASSERT_TRUE(tu.on({}));
  run_item('7', kEscPrompt);
  expect_screen(false, "Full Check-Sum calculation finished successfuly.");
  escape();
  ASSERT_TRUE(session().wait_for_new(kMenu));
  end();
}

INSTANTIATE_TEST_SUITE_P(Rows, WineLostPort,
                         ::testing::Values(LostRow{"ReadSumFarEndClosed",
                                                   '7',
                                                   {"--drop-after", "1"},
                                                   "Cannot receive Full Check-Sum indication.",
                                                   kEscPrompt},
                                           LostRow{"StreamFarEndClosedInsideABlock",
                                                   '4',
                                                   {"--close-after", "624"},
                                                   "Cannot receive Write-Completion.",
                                                   kEscPrompt},
                                           LostRow{"ModeRequestFarEndClosed",
                                                   '3',
                                                   {"--drop-after", "1"},
                                                   "Cannot receive Write-Mode ACK.",
                                                   "2. Return to Start screen"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The far end stops reading in the middle of the blocks, so that the line takes no byte:
// the write-completion time-out (300 ticks) ends the run, and so does ESC, which cuts the
// block under way 2 s later with a line that says so; a far end that reads again within
// those 2 s gets the block whole, and the T/U answers the next exchange.
struct StallRow {
  const char* name;
  std::string stall;  // tusim's --stall-after: bytes, and ticks (none: for ever)
  bool short_waits;
  bool esc;
  const char* message;
  bool reads_again;
};

inline void PrintTo(const StallRow& r, std::ostream* os) { *os << r.name; }

class WineStalledLine : public WineLine, public ::testing::WithParamInterface<StallRow> {};

TEST_P(WineStalledLine, LeavesTimeOutsAndEscWorking) {
  const StallRow& c = GetParam();
  ASSERT_TRUE(tu.on({"--stall-after", c.stall}));
  start(c.short_waits);
  select('4');
  session().drain(Seconds(0.5));  // the line is full by then
  if (c.esc) session().type(kEsc);
  const auto started = Clock::now();
  ASSERT_TRUE(session().wait_for_new(kEscPrompt, Seconds(30))) << wine_screen(session().output());
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  expect_screen(false, c.message);
  if (c.esc) {
    EXPECT_EQ(cut_shown(), !c.reads_again) << last_screen();
    EXPECT_LT(seconds, c.reads_again ? 1.5 : 4.0);
  } else {
    EXPECT_LT(seconds, 10.0);
  }
  escape();
  ASSERT_TRUE(session().wait_for_new(kMenu));
  if (c.reads_again) {
    run_item('7', kEscPrompt);
    expect_screen(false, "Full Check-Sum calculation finished successfuly.");
    escape();
    ASSERT_TRUE(session().wait_for_new(kMenu));
  }
  end();
  EXPECT_FALSE(std::filesystem::exists(dir.file("TEST.SUM")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WineStalledLine,
    ::testing::Values(StallRow{"TimeOut", "10000", true, false, "Cannot receive Write-Completion.",
                               false},
                      StallRow{"EscNeverReadsAgain", "10000", false, true,
                               "Transaction discontinued while writing.", false},
                      StallRow{"EscPausesASecond", "10000:970", false, true,
                               "Transaction discontinued while writing.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// The console goes while the line takes no byte: the program ends (under wine at once, as
// wine itself ends), nothing waits on the line.
TEST_F(WineLine, ConsoleClosedWhileTheLineIsFullEndsTheProgram) {
  ASSERT_TRUE(tu.on({"--stall-after", "10000"}));
  start(false);
  select('4');
  session().drain(Seconds(0.5));
  session().hang_up();
  EXPECT_GE(session().wait_exit(Seconds(10)), 0);
}

}  // namespace
}  // namespace tuflash::e2e
