// Faults of the T/U and of the line, end to end: the real program against tusim on a
// pseudo-terminal, at every exchange of a Flash Memory Writer run and of items 1, 3, 6 and
// 7. One table: each row names the item, tusim's fault options and the message that must
// end the item. For each row the screen ends with that message and its prompt (below the
// host's own line where the line went away), within a bound far below the default
// time-out of 618 s; a writer run leaves no Check-Sum file and the Write-Data file as it
// was; and once the T/U is switched off and on again the program works as before.
//
// The device is a link to tusim's pseudo-terminal, so that a T/U switched off and on again
// (a new tusim) comes back under the same name, as an adapter plugged in again does.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/terminal_codes.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kEsc = "\x1b";
constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)";
constexpr const char* kEndReturnPrompt = "2. Return to Start screen";
constexpr const char* kMenu = "Select Number";
constexpr const char* kFileNamePrompt = "Write File-name (Drive#,Full-pass)   :";
constexpr const char* kCutNotice = "tuflash: the T/U holds part of ";

// The first line of each message the rows end with.
const std::map<int, std::string> kMessages = {
    {3, "Flash Memory was written successfully.[a:\\CHAR]"},
    {4, "Source file to transfer not found."},
    {5, "Error occured while making data to write."},
    {6, "Data to be written not found."},
    {7, "Error occured at start of transfer."},
    {8, "Error occured during data transfer (ROM writing)"},
    {9, "Error occured during data transfer (ROM erasing)"},
    {10, "Accessed prohibited territory during data transfer."},
    {11, "Checksum error occured."},
    {12, "Cannot write data to ROM."},
    {15, "Receive data error occured at T/U side."},
    {16, "Parameter file not found."},
    {18, "Cannot receive Write-Mode ACK."},
    {19, "Cannot receive Write-Completion."},
    {20, "Error occured during data receiving."},
    {22, "Verify error occurred."},
    {25, "Sector error occurred at T/U side."},
    {27, "Full Check-Sum calculation finished successfuly."},
    {28, "Error occured in sector size."},
    {29, "WSM BUSY occurred."},
    {30, "Vpp Low Detect occurred."},
    {31, "Error In Byte Program occurred."},
    {32, "Cannot receive Sector-Size designation ACK."},
    {33, "Cannot receive Erase-Completion."},
    {34, "Error occurred while saving Check-Sum file."},
    {35, "Cannot receive Full Check-Sum indication."},
    {37, "Transaction discontinued during Write-Mode request."},
    {38, "Transaction discontinued while writing."},
    {39, "Transaction discontinued while calculating Check-Sum."},
    {47, "Error occurred in Block Erasure."},
    {52, "Full Check-Sum comparison finished."},
    {54, "Transaction discontinued while comparing Full Check-Sum."},
};
constexpr int kMenuAgain = 1;  // item 1 ends without a message: the start menu comes back

// The run's area list: the opening designation (2 bytes), one erase (6), then the write
// area, in 512-byte blocks (516 bytes a frame), the transfer sum (5) and the Full
// Check-Sum request (1). A large area fills the line's buffers when the far end stops.
constexpr std::uint32_t kSmallBlocks = 4;     // 63:0 7FF
constexpr std::uint32_t kLargeBlocks = 2048;  // 63:0 FFFFF
constexpr std::uint32_t kBeforeBlocks = 2 + 6;
constexpr std::uint32_t kBeforeSum = kBeforeBlocks + kSmallBlocks * 516;
constexpr std::uint32_t kBeforeFullSum = kBeforeSum + 5;

enum class Waits { kShort, kLong };  // every time-out 300 ticks, or the defaults (618 s)

struct Row {
  std::string name;
  char item;
  std::vector<std::string> tusim;  // the fault
  Waits waits;
  int message;
  bool lost = false;  // the line went away: the host's line stands above the message
  bool esc = false;   // ESC is pressed once the exchange waits
  bool large_area = false;
  // The stream may have stopped inside a block: a line of its own says the T/U holds part
  // of it (the line fills, or goes away, at a point the test does not choose).
  bool may_cut = false;
};

std::string parameters(const Row& r) {
  std::string p = kRequiredSettings;
  p += "60:DEMO\n62:0 8\n72:12345678\n";
  p += r.large_area ? "63:0 FFFFF\n" : "63:0 7FF\n";
  if (r.waits == Waits::kShort) p += "50:300\n51:300\n52:300\n53:300\n54:300\n";
  return p;
}

std::string hex2(unsigned b) {
  char s[3];
  std::snprintf(s, sizeof s, "%02X", b);
  return s;
}

std::vector<Row> all_rows() {
  std::vector<Row> rows;
  auto add = [&](Row r) { rows.push_back(std::move(r)); };
  const Waits S = Waits::kShort, L = Waits::kLong;
  const std::string drop = "--drop-after", stall = "--stall-after", reply = "--reply";

  add({"WriterHealthy", '4', {}, S, 3});

  // The opening sector-size designation.
  add({"SectorSilence", '4', {reply, "82:1:"}, S, 32});
  add({"SectorGarbageBefore", '4', {reply, "82:1:5A8403"}, S, 20});
  add({"SectorGarbageInside", '4', {reply, "82:1:845A"}, S, 28});
  add({"SectorCutShort", '4', {"--cut", "82:1:1"}, S, 32});
  add({"SectorFarEndClosed", '4', {drop, "1"}, L, 32, true});
  add({"SectorFarEndNotReading", '4', {stall, "1"}, S, 32});  // the code never read
  add({"SectorEsc", '4', {reply, "82:1:"}, L, 38, false, true});

  // The erase, with every T/U error code after 0x88.
  add({"EraseSilence", '4', {reply, "85:1:"}, S, 33});
  add({"EraseGarbageBefore", '4', {reply, "85:1:5A85"}, S, 20});
  add({"EraseCutShort", '4', {reply, "85:1:88"}, S, 33});
  add({"EraseFarEndClosed", '4', {drop, "2"}, L, 33, true});
  add({"EraseFarEndNotReading", '4', {stall, "3"}, S, 33});  // inside the erase frame
  add({"EraseEsc", '4', {reply, "85:1:"}, L, 38, false, true});
  const std::map<unsigned, int> erase_errors = {{6, 15}, {9, 29}, {10, 30}, {11, 47}};
  for (unsigned code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 0xFFu}) {
    const auto known = erase_errors.find(code);
    add({"EraseErrorCode" + hex2(code),
         '4',
         {reply, "85:1:88" + hex2(code)},
         S,
         known == erase_errors.end() ? 20 : known->second});
  }

  // The block stream, and the transfer sum after it, with every T/U error code after 0x83.
  add({"StreamGarbage", '4', {reply, "83:1:5A"}, S, 20});
  add({"StreamCutShort", '4', {reply, "83:1:83"}, S, 20});
  Row closed{"StreamFarEndClosedInsideABlock", '4', {"--close-after", "624"}, L, 19, true};
  closed.may_cut = true;
  add(closed);
  add({"StreamFarEndNotReading", '4', {stall, "100000"}, S, 19, false, false, true, true});
  add({"StreamEscWhileTheLineIsFull", '4', {stall, "100000"}, L, 38, false, true, true, true});
  add({"SumSilence", '4', {reply, "84:1:"}, S, 19});
  add({"SumGarbageBefore", '4', {reply, "84:1:5A82"}, S, 20});
  add({"SumCutShort", '4', {reply, "84:1:83"}, S, 19});
  add({"SumFarEndClosed", '4', {drop, "7"}, L, 19, true});
  add({"SumFarEndNotReading", '4', {stall, std::to_string(kBeforeSum + 1)}, S, 19});
  add({"SumEsc", '4', {reply, "84:1:"}, L, 38, false, true});
  const int write_errors[] = {20, 8, 9, 11, 10, 12, 15, 22, 25, 29, 30, 31};
  for (unsigned code : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 0xFFu}) {
    const int message = code < 12 ? write_errors[code] : 20;
    add({"StreamErrorCode" + hex2(code), '4', {reply, "83:1:83" + hex2(code)}, S, message});
    add({"SumErrorCode" + hex2(code), '4', {reply, "84:1:83" + hex2(code)}, S, message});
  }

  // The Full Check-Sum that ends the run.
  add({"FullSumSilence", '4', {reply, "86:1:"}, S, 35});
  add({"FullSumGarbageBefore", '4', {reply, "86:1:5A86"}, S, 20});
  add({"FullSumCutShort", '4', {"--cut", "86:1:3"}, S, 35});
  add({"FullSumFarEndClosed", '4', {drop, "8"}, L, 35, true});
  add({"FullSumFarEndNotReading", '4', {stall, std::to_string(kBeforeFullSum)}, S, 35});
  add({"FullSumEsc", '4', {reply, "86:1:"}, L, 39, false, true});

  // Items 7 and 6 on their own.
  add({"ReadSumHealthy", '7', {}, S, 27});
  for (const auto& [item, kind, esc] : {std::tuple{'7', "86", 39}, std::tuple{'6', "89", 54}}) {
    const std::string k = kind;
    const std::string n = std::string(item == '7' ? "ReadSum" : "CompareSum");
    add({n + "Silence", item, {reply, k + ":1:"}, S, 35});
    add({n + "GarbageBefore", item, {reply, k + ":1:5A86"}, S, 20});
    add({n + "CutShort", item, {"--cut", k + ":1:3"}, S, 35});
    add({n + "FarEndClosed", item, {drop, "1"}, L, 35, true});
    add({n + "FarEndNotReading", item, {stall, "0"}, S, 35});
    add({n + "Esc", item, {reply, k + ":1:"}, L, esc, false, true});
  }

  // Item 3: anything but the ACK is dropped while the requests go on.
  add({"ModeRequestSilence", '3', {"--silent"}, S, 18});
  add({"ModeRequestGarbage", '3', {reply, "D6:0:5A"}, S, 18});
  add({"ModeRequestFarEndClosed", '3', {drop, "1"}, L, 18, true});
  add({"ModeRequestFarEndNotReading", '3', {stall, "0"}, S, 18});
  add({"ModeRequestEsc", '3', {"--silent"}, L, 37, false, true});

  // Item 1 waits for no reply: it ends as ESC ends it, also when the line goes away.
  add({"PlainModeRequestFarEndClosed", '1', {drop, "1"}, L, kMenuAgain, true});
  add({"PlainModeRequestFarEndNotReading", '1', {stall, "0"}, L, kMenuAgain, false, true});
  add({"PlainModeRequestEsc", '1', {}, L, kMenuAgain, false, true});
  return rows;
}

// tusim behind a device name that outlives it (see the top of the file).
class SwitchableTu {
 public:
  explicit SwitchableTu(std::string port) : port_(std::move(port)) {}
  ~SwitchableTu() { off(); }
  bool on(const std::vector<std::string>& options) {
    off();
    process_ = std::make_unique<ChildProcess>();
    std::vector<std::string> args{TUSIM_BIN};
    args.insert(args.end(), options.begin(), options.end());
    if (!process_->start(args)) return false;
    const std::string pts = process_->read_line();
    return !pts.empty() && ::symlink(pts.c_str(), port_.c_str()) == 0;
  }
  void off() {
    if (process_) process_->stop();
    process_.reset();
    ::unlink(port_.c_str());
  }

 private:
  std::string port_;
  std::unique_ptr<ChildProcess> process_;
};

// The text of the last screen: what came after the last screen clear.
std::string last_screen(const std::string& output) {
  const std::size_t clear = output.rfind(kClearScreen);
  return strip_sequences(clear == std::string::npos ? output
                                                    : output.substr(clear + kClearScreen.size()));
}

std::string image_pattern() { return pattern_bytes(kMbyte, 11); }

class FaultInjection : public ::testing::TestWithParam<Row> {
 protected:
  FaultInjection() : tu(dir.file("ttyTU")) {}

  void SetUp() override {
    ScratchDir::write(dir.file("TEST.DAT"), parameters(GetParam()));
    ScratchDir::write(dir.file("CHAR"), image);
  }

  // The first line of the last screen is the host's line when the line went away, then
  // (where the stream `may_cut`) the line that tells of a block cut, then the message; the
  // prompt that `wait` names ends it.
  void expect_screen(int message, bool lost, const char* prompt, bool may_cut = false) {
    const std::string screen = last_screen(session.output());
    std::string expected;
    if (lost) {
      const std::string notice =
          "tuflash: " + dir.file("ttyTU") + ": the serial device went away (";
      ASSERT_EQ(screen.rfind(notice, 0), 0u) << screen;
      const std::size_t line_end = screen.find(")\r\n");
      ASSERT_NE(line_end, std::string::npos) << screen;
      expected = screen.substr(0, line_end + 3);
    }
    if (may_cut && screen.find(kCutNotice, expected.size()) == expected.size()) {
      expected = screen.substr(0, screen.find("\r\n", expected.size()) + 2);
    }
    expected += message == kMenuAgain ? "MENU for ATMEL Flash Memory" : kMessages.at(message);
    EXPECT_EQ(screen.rfind(expected, 0), 0u) << screen;
    EXPECT_NE(screen.find(prompt), std::string::npos) << screen;
  }

  // Runs an item and waits for what ends it; the seconds it took from the key that
  // started the wait (ESC, where the row presses it).
  double run_item(char item, bool esc, const char* prompt) {
    session.type(std::string(1, item) + "\n");
    if (item == '4') {
      EXPECT_TRUE(session.wait_for_new(kFileNamePrompt));
      session.type("\r");
    }
    if (esc) {
      session.drain(Seconds(0.5));  // the exchange is waiting by then
      session.type(kEsc);
    }
    const auto started = Clock::now();
    EXPECT_TRUE(session.wait_for_new(prompt, Seconds(60))) << session.text();
    return std::chrono::duration<double>(Clock::now() - started).count();
  }

  // Back to the start menu from the message's prompt (item 1 is there already).
  void leave(int message) {
    if (message == kMenuAgain) return;
    session.type(message == 18 || message == 37 ? "2\n" : kEsc);
    ASSERT_TRUE(session.wait_for_new(kMenu));
  }

  static const char* prompt_of(int message) {
    if (message == 18 || message == 37) return kEndReturnPrompt;
    return message == kMenuAgain ? kMenu : kEscPrompt;
  }

  const std::string image = image_pattern();
  ScratchDir dir{ScratchDir::Cwd::kStay};
  SwitchableTu tu;
  PtySession session;
};

TEST_P(FaultInjection, EndsWithItsMessageAndLeavesTheProgramUsable) {
  const Row& r = GetParam();
  ASSERT_TRUE(tu.on(r.tusim));
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", dir.file("ttyTU"), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for(kMenu));

  const double seconds = run_item(r.item, r.esc, prompt_of(r.message));
  EXPECT_LT(seconds, 20.0);
  expect_screen(r.message, r.lost, prompt_of(r.message), r.may_cut);
  leave(r.message);
  if (r.item == '4') {
    EXPECT_EQ(std::filesystem::exists(dir.file("TEST.SUM")), r.message == 3);
    EXPECT_TRUE(ScratchDir::read(dir.file("CHAR")) == image);
  }

  // Switched off: the next exchange says so at once. On again: it works.
  tu.off();
  run_item('7', false, kEscPrompt);
  expect_screen(35, true, kEscPrompt);
  leave(35);
  ASSERT_TRUE(tu.on({}));
  run_item('7', false, kEscPrompt);
  expect_screen(27, false, kEscPrompt);
  leave(27);
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, FaultInjection, ::testing::ValuesIn(all_rows()),
                         [](const auto& info) { return info.param.name; });

// A far end that stops reading in the middle of the blocks, and then the terminal closes: the
// program ends as after any hang-up (status 4), without waiting for room that never comes.
TEST(StalledLine, HangUpOfTheTerminalEndsTheProgram) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  Row row{"", '4', {}, Waits::kLong, 0, false, false, true};
  ScratchDir::write(dir.file("TEST.DAT"), parameters(row));
  ScratchDir::write(dir.file("CHAR"), image_pattern());
  for (const bool close_terminal : {true, false}) {
    Tusim tusim("", {"--stall-after", "100000"});
    ASSERT_TRUE(tusim.started());
    const std::string port = tusim.path();
    PtySession session;
    ASSERT_TRUE(session.start({tuflash_bin(), "--port", port, "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for(kMenu));
    session.type("4\n");
    ASSERT_TRUE(session.wait_for_new(kFileNamePrompt));
    session.type("\r");
    session.drain(Seconds(0.5));  // the line is full by then
    if (close_terminal) {
      session.hang_up();
    } else {
      ::kill(session.pid(), SIGHUP);
    }
    EXPECT_EQ(session.wait_exit(Seconds(10)), 4) << (close_terminal ? "closed" : "SIGHUP");
  }
}

// ESC while the far end has stopped reading in the middle of the blocks, so that the line is
// full: when it reads again within 2 s, the block under way goes out whole, the stream stops
// after it with message 38 and no transfer sum, and the T/U answers the next item at once;
// when it never reads again, the block is cut 2 s after the ESC, and a line above message 38
// says that the T/U must be switched off and on.
struct PauseRow {
  const char* name;
  std::string stall;  // tusim's --stall-after: bytes, and ticks (none: for ever)
  double esc_after;   // seconds after the write began
  bool reads_again;
};

class StreamStopped : public ::testing::TestWithParam<PauseRow> {};

TEST_P(StreamStopped, AtABlockBoundaryWhileTheLineTakesBytes) {
  const PauseRow& r = GetParam();
  constexpr std::size_t kBlock = 8192;
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"),
                    std::string(kRequiredSettings) + "54:300\n60:DEMO\n61:7\n62:0 8\n63:0 FFFFF\n");
  const std::string image = image_pattern();
  ScratchDir::write(dir.file("CHAR"), image);
  Tusim tusim(dir.file("flash.bin"), {"--stall-after", r.stall});
  ASSERT_TRUE(tusim.started());
  const std::string port = tusim.path();
  PtySession session;
  ASSERT_TRUE(session.start(
      {tuflash_bin(), "--port", port, "--trace", dir.file("trace.txt"), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for(kMenu));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new(kFileNamePrompt));
  session.type("\r");
  session.drain(Seconds(r.esc_after));
  session.type(kEsc);
  const auto esc = Clock::now();
  ASSERT_TRUE(session.wait_for_new(kEscPrompt, Seconds(20))) << session.text();
  const double seconds = std::chrono::duration<double>(Clock::now() - esc).count();
  std::string screen = last_screen(session.output());
  const bool cut = screen.rfind(kCutNotice, 0) == 0;
  if (cut) {
    EXPECT_EQ(screen.rfind(std::string(kCutNotice) + "data block ", 0), 0u) << screen;
    EXPECT_NE(screen.find(": switch it off and on\r\n"), std::string::npos) << screen;
    screen = screen.substr(screen.find("\r\n") + 2);
  }
  EXPECT_EQ(screen.rfind(kMessages.at(38), 0), 0u) << screen;
  if (r.reads_again) {
    EXPECT_FALSE(cut) << screen;
    EXPECT_LT(seconds, 1.5);
    // Nothing of a frame is left in the T/U: it answers the next exchange at once.
    session.type(kEsc);
    ASSERT_TRUE(session.wait_for_new(kMenu));
    session.type("7\n");
    ASSERT_TRUE(session.wait_for_new(kEscPrompt));
    EXPECT_EQ(last_screen(session.output()).rfind(kMessages.at(27), 0), 0u) << session.text();
  } else {
    // The line is full some 16 kbytes past the stall (the pseudo-terminal's buffers), which
    // lies inside the fourth block of 8196 bytes, far from either end of it.
    EXPECT_TRUE(cut) << screen;
    EXPECT_GE(seconds, 2.0);
    EXPECT_LT(seconds, 3.0);
  }
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  tusim.stop();
  EXPECT_FALSE(std::filesystem::exists(dir.file("TEST.SUM")));
  if (!r.reads_again) return;

  // The T/U programmed as many whole blocks as data block frames left, and nothing else.
  const std::string trace = ScratchDir::read(dir.file("trace.txt"));
  EXPECT_EQ(trace.find("PC>TU transfer sum"), std::string::npos);
  std::size_t frames = 0;
  for (std::size_t at = trace.find("PC>TU data block"); at != std::string::npos;
       at = trace.find("PC>TU data block", at + 1)) {
    ++frames;
  }
  const std::string flash = ScratchDir::read(dir.file("flash.bin"));
  ASSERT_GT(frames, 1u);
  ASSERT_GE(flash.size(), (frames + 1) * kBlock);
  EXPECT_TRUE(flash.substr(0, frames * kBlock) == image.substr(0, frames * kBlock));
  EXPECT_EQ(flash.substr(frames * kBlock, kBlock), std::string(kBlock, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(Rows, StreamStopped,
                         ::testing::Values(PauseRow{"FarEndPausesAThirdOfASecond", "10000:291", 0.1,
                                                    true},
                                           PauseRow{"FarEndPausesASecond", "10000:970", 0.4, true},
                                           PauseRow{"FarEndNeverReadsAgain", "10000", 0.4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- host files ------------------------------------------------------------------------

// What stands where the tool expects a file: made in the directory `dir` under `name`.
enum class Thing { kDirectory, kFifo, kEndlessDevice };

void make(const ScratchDir& dir, const std::string& name, Thing thing) {
  const std::string path = dir.file(name);
  switch (thing) {
    case Thing::kDirectory:
      std::filesystem::create_directory(path);
      break;
    case Thing::kFifo:
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);  // nobody ever opens its other end
      break;
    case Thing::kEndlessDevice:
      std::filesystem::create_symlink("/dev/zero", path);
      break;
  }
}

struct FileRow {
  std::string name;
  std::string file;  // what is replaced by `thing`
  Thing thing;
  char item;          // '\0': the parameter file itself, refused at start
  std::string extra;  // parameter lines
  int message;
};

// Every file the tool opens, made something that is not a regular file: an input is not
// found, an output cannot be created, and nothing blocks or reads for ever.
class HostFiles : public ::testing::TestWithParam<FileRow> {
 protected:
  ScratchDir dir{ScratchDir::Cwd::kStay};
  PtySession session;
};

TEST_P(HostFiles, AreRefusedAtOnceAsMissingOrNotCreatable) {
  const FileRow& r = GetParam();
  std::string p = std::string(kRequiredSettings) + "60:DEMO\n63:0 7FF\n" + r.extra;
  if (r.item != '\0') ScratchDir::write(dir.file("TEST.DAT"), p);
  ScratchDir::write(dir.file("DEMO.HEX"), data(0, {1, 2, 3}) + "\r\n" + kEnd + "\r\n");
  ScratchDir::write(dir.file("CHAR"), std::string(0x800, '\x11'));
  std::filesystem::remove(dir.file(r.file));
  make(dir, r.file, r.thing);
  Tusim tusim;
  ASSERT_TRUE(tusim.started());
  const std::string port = tusim.path();
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", port, "TEST.DAT"}, dir.path()));
  const auto started = Clock::now();
  if (r.item == '\0') {
    EXPECT_TRUE(session.wait_for(kMessages.at(r.message))) << session.text();
    EXPECT_EQ(session.wait_exit(), 3);
  } else {
    ASSERT_TRUE(session.wait_for(kMenu));
    session.type(std::string(1, r.item) + "\n");
    ASSERT_TRUE(session.wait_for_new(":"));  // the file-name prompt
    session.type("\r");
    ASSERT_TRUE(session.wait_for_new(kEscPrompt)) << session.text();
    EXPECT_EQ(last_screen(session.output()).rfind(kMessages.at(r.message), 0), 0u)
        << session.text();
    session.type(std::string(kEsc) + "8\n");
    EXPECT_EQ(session.wait_exit(), 0);
  }
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - started).count(), 20.0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, HostFiles,
    ::testing::Values(
        FileRow{"ParameterFileEndlessDevice", "TEST.DAT", Thing::kEndlessDevice, '\0', "", 16},
        FileRow{"ParameterFileFifo", "TEST.DAT", Thing::kFifo, '\0', "", 16},
        FileRow{"ParameterFileDirectory", "TEST.DAT", Thing::kDirectory, '\0', "", 16},
        FileRow{"HexFileDirectory", "DEMO.HEX", Thing::kDirectory, '5', "", 4},
        FileRow{"HexFileFifo", "DEMO.HEX", Thing::kFifo, '5', "", 4},
        FileRow{"HexFileEndlessDevice", "DEMO.HEX", Thing::kEndlessDevice, '5', "", 4},
        FileRow{"WriteDataToMakeDirectory", "ADIR", Thing::kDirectory, '5', "70:a:\\ADIR\n", 5},
        FileRow{"WriteDataToMakeFifo", "PIPE", Thing::kFifo, '5', "70:a:\\PIPE\n", 5},
        FileRow{"WriteDataToMakeInMissingDirectory", "NODIR", Thing::kFifo, '5',
                "70:a:\\NODIR\\X.BIN\n", 5},
        FileRow{"WriteDataToSendDirectory", "ADIR", Thing::kDirectory, '4', "70:a:\\ADIR\n", 6},
        FileRow{"WriteDataToSendFifo", "PIPE", Thing::kFifo, '4', "70:a:\\PIPE\n", 6},
        FileRow{"WriteDataToSendEndlessDevice", "ZERO", Thing::kEndlessDevice, '4', "70:a:\\ZERO\n",
                6},
        FileRow{"WriteDataToSendInMissingDirectory", "NODIR", Thing::kFifo, '4',
                "70:a:\\NODIR\\X.BIN\n", 6},
        FileRow{"CheckSumFileDirectory", "TEST.SUM", Thing::kDirectory, '4', "", 34},
        FileRow{"CheckSumFileFifo", "TEST.SUM", Thing::kFifo, '4', "", 34}),
    [](const auto& info) { return info.param.name; });

// --- paths no other test takes ------------------------------------------------------------

// The Write-Data file goes between the probe and the block write: message 7, and no data
// block frame leaves. The test plays the T/U, so it knows when the probe is done: the
// opening designation comes only after it.
TEST(WriteDataFile, RemovedBeforeTheBlockWriteEndsTheRunWithoutAFrame) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "60:DEMO\n63:0 7FF\n");
  ScratchDir::write(dir.file("CHAR"), std::string(0x800, '\x11'));
  LinePty line;
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for(kMenu));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new(kFileNamePrompt));
  session.type("\r");
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 50 && got.size() < 2; ++i) {
    const std::vector<std::uint8_t> more = line.drain(Seconds(0.1));
    got.insert(got.end(), more.begin(), more.end());
  }
  ASSERT_EQ(got, (std::vector<std::uint8_t>{0x82, 0x03}));
  std::filesystem::remove(dir.file("CHAR"));
  ASSERT_TRUE(line.send({0x84, 0x03}));
  ASSERT_TRUE(session.wait_for_new(kEscPrompt));
  EXPECT_EQ(last_screen(session.output()).rfind(kMessages.at(7), 0), 0u) << session.text();
  EXPECT_TRUE(line.drain().empty());
  EXPECT_FALSE(std::filesystem::exists(dir.file("TEST.SUM")));
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
}

// A sector-size entry with codes 4, 6 and 7: the area 0 to 0x2100 goes out in blocks of
// 1024, 4096 or 8192 bytes, so the flash is written up to the end of the last whole block,
// and the Check-Sum file holds the sum of exactly those bytes.
class SectorSizes : public ::testing::TestWithParam<int> {};

TEST_P(SectorSizes, BlocksOfTheDesignatedSizeReachTheFlash) {
  const int code = GetParam();
  const std::size_t block = std::size_t{128} << (code - 1);
  const std::size_t covered = (0x2100 + block - 1) / block * block;
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "60:DEMO\n61:" +
                                              std::to_string(code) + "\n63:0 2100\n");
  const std::string image = image_pattern();
  ScratchDir::write(dir.file("CHAR"), image);
  Tusim tusim(dir.file("flash.bin"));
  ASSERT_TRUE(tusim.started());
  const std::string port = tusim.path();
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", port, "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for(kMenu));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new(kFileNamePrompt));
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new(kEscPrompt));
  EXPECT_EQ(last_screen(session.output()).rfind(kMessages.at(3), 0), 0u) << session.text();
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  tusim.stop();

  const std::string flash = ScratchDir::read(dir.file("flash.bin"));
  ASSERT_EQ(flash.size(), 0x200000u);
  EXPECT_TRUE(flash.substr(0, covered) == image.substr(0, covered));
  EXPECT_EQ(flash.substr(covered, 0x4000), std::string(0x4000, '\xFF'));
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < covered; ++i) sum += static_cast<std::uint8_t>(image[i]);
  char record[40];
  std::snprintf(record, sizeof record, "00000000-00002100:%08X\r\n", sum);
  EXPECT_EQ(ScratchDir::read(dir.file("TEST.SUM")).substr(0, 28), record);
}

INSTANTIATE_TEST_SUITE_P(Codes, SectorSizes, ::testing::Values(4, 6, 7));

}  // namespace
}  // namespace tuflash::e2e
