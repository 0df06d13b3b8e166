// Start-menu item 5 through the real program on a pseudo-terminal. The HEX file holds the
// records of the first segment many times over, and the test stops the program (SIGSTOP)
// once it has opened the file, types, and lets it go on, so a key comes while the build is
// certainly among the records: ESC ends the build with message 46 and leaves the Write-Data
// file as it was (the image of the run before, or none), and keys typed ahead during the
// build reach the prompts after it in the order typed. (A named pipe would pace the build better,
// but the tool opens only regular files.)
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <thread>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr int kMaxRecords = 4096;  // 16 bytes each fill the first segment
constexpr int kPasses = 40;        // times the file holds them: seconds of reading
constexpr const char* kPrompt = "New File-name (Drive#,Full-pass)     :";
constexpr const char* kDiscontinued = "Transaction discontinued while making Write-Data.";
constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)";

// The bytes of data record `j`: 16 at address 16 j, none of them 0xFF.
Bytes record_bytes(int j) {
  Bytes bytes;
  for (int k = 0; k < 16; ++k) bytes.push_back(static_cast<std::uint8_t>((j * 7 + k) & 0x7F));
  return bytes;
}

class WriteData : public ::testing::Test {
 protected:
  void SetUp() override {
    ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "60:FEED\n70:W.BIN\n");
    std::string hex;
    for (int k = 0; k < kMaxRecords; ++k) hex += data(16 * k, record_bytes(k)) + "\r\n";
    std::string passes;
    for (int i = 0; i < kPasses; ++i) passes += hex;
    ScratchDir::write(dir.file("FEED.HEX"), passes + kEnd + "\r\n");
    ASSERT_TRUE(session.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number"));
    session.type("5\n");
    ASSERT_TRUE(session.wait_for_new(kPrompt));
  }
  // Enter at the file-name prompt; the program is stopped as soon as it has the HEX file
  // open, past its fill, and goes on with resume().
  void start_build() {
    session.type("\r");
    const std::string hex = std::filesystem::canonical(dir.file("FEED.HEX")).string();
    const std::string fds = "/proc/" + std::to_string(session.pid()) + "/fd";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!stopped_ && std::chrono::steady_clock::now() < deadline) {
      std::error_code ec;
      for (const auto& e : std::filesystem::directory_iterator(fds, ec)) {
        if (std::filesystem::read_symlink(e.path(), ec) == hex)
          stopped_ = ::kill(session.pid(), SIGSTOP) == 0;
      }
      if (!stopped_) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(stopped_) << session.text();
  }
  void resume() { ::kill(session.pid(), SIGCONT); }

  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  PtySession session;
  bool stopped_ = false;
};

TEST_F(WriteData, EscBetweenRecordsEndsTheBuildAndKeepsTheOldImage) {
  const Bytes old = image_of({{0x1000, 0, run_of(16, 0x30)}});
  ScratchDir::write(dir.file("W.BIN"), std::string(old.begin(), old.end()));
  start_build();
  session.type("\x1b");
  resume();
  ASSERT_TRUE(session.wait_for(kDiscontinued, Seconds(30))) << session.text();
  ASSERT_TRUE(session.wait_for(kEscPrompt));
  EXPECT_EQ(session.text().find("Making Write-Data finished"), std::string::npos);
  EXPECT_TRUE(read_file(dir.file("W.BIN")) == old);
  session.type(
      "\x1b"
      "8\n");
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
}

// An ESC typed right behind the Enter of the file name is found by the first key test of
// the fill, before any block is written: no Write-Data file appears.
TEST_F(WriteData, EscRightBehindTheNameEndsTheFill) {
  session.type("\r\x1b");
  ASSERT_TRUE(session.wait_for(kDiscontinued)) << session.text();
  // TEST.DAT and FEED.HEX, and nothing beside them.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  session.type(
      "\x1b"
      "8\n");
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
}

// Typed in one go during the build: ESC ends it, "x" and ESC are the ESC prompt's, and the
// lines 9 and 8 the start menu's: 9 shows the menu again, 8 ends the program. A key lost,
// doubled or out of order shows the menu other than twice or leaves the program waiting.
TEST_F(WriteData, KeysTypedDuringTheBuildReachTheNextPromptsInOrder) {
  start_build();
  session.type(
      "\x1bx\x1b"
      "9\n8\n");
  resume();
  ASSERT_TRUE(session.wait_for(kDiscontinued, Seconds(30))) << session.text();
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
  const std::string text = session.text();
  const std::size_t stopped = text.find(kDiscontinued);
  int menus = 0;
  for (std::size_t at = text.find("Select Number", stopped); at != std::string::npos;
       at = text.find("Select Number", at + 1)) {
    ++menus;
  }
  EXPECT_EQ(menus, 2) << text;
  EXPECT_EQ(text.find('x', stopped), std::string::npos) << text;  // keys are not echoed
  EXPECT_FALSE(std::filesystem::exists(dir.file("W.BIN")));
}

}  // namespace
}  // namespace tuflash::e2e
