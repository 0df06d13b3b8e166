// Start-menu item 5 through the real program on a pseudo-terminal. The HEX file is a named
// pipe that the test feeds record by record, so a key can be typed while the build is
// certainly between records: ESC ends the build with message 46 and the image holds the
// records placed so far, and keys typed ahead during the build reach the prompts after it
// in the order typed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr int kMaxRecords = 4096;  // 16 bytes each fill the first segment
constexpr const char* kPrompt = "New File-name (Drive#,Full-pass)     :";
constexpr const char* kDiscontinued = "Transaction discontinued while making Write-Data.";
constexpr const char* kEscPrompt = "(Return to Menu with ESC key.)";

// The bytes of data record `j`: 16 at address 16 j, none of them 0xFF.
Bytes record_bytes(int j) {
  Bytes bytes;
  for (int k = 0; k < 16; ++k) bytes.push_back(static_cast<std::uint8_t>((j * 7 + k) & 0x7F));
  return bytes;
}

// How many of the fed records the image holds, counted from the first, when it is 1 Mbyte
// and 0xFF everywhere else; -1 when it is not like that.
int records_in_image(const std::string& image) {
  std::vector<Placed> placed;
  for (int k = 0; k < kMaxRecords; ++k) {
    const Bytes bytes = record_bytes(k);
    if (image.size() < 16 * static_cast<std::size_t>(k + 1)) break;
    if (image.compare(16 * k, 16, std::string(bytes.begin(), bytes.end())) != 0) break;
    placed.push_back({0, 16 * static_cast<unsigned>(k), bytes});
  }
  const Bytes want = image_of(placed);
  return image == std::string(want.begin(), want.end()) ? static_cast<int>(placed.size()) : -1;
}

class WriteData : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);  // the feed may outlast the build's reading
    ScratchDir::write(dir.file("TEST.DAT"), std::string(kRequiredSettings) + "60:FEED\n70:W.BIN\n");
    ASSERT_EQ(::mkfifo(dir.file("FEED.HEX").c_str(), 0600), 0);
    ASSERT_TRUE(session.start({tuflash_bin(), "--port", line.path(), "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number"));
    session.type("5\n");
    ASSERT_TRUE(session.wait_for_new(kPrompt));
  }
  void TearDown() override {
    if (feed_ >= 0) ::close(feed_);
  }

  // Enter at the file-name prompt, then the feed opened once the build, past its fill,
  // opens the HEX file for reading.
  void start_build() {
    session.type("\r");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (feed_ < 0 && std::chrono::steady_clock::now() < deadline) {
      feed_ = ::open(dir.file("FEED.HEX").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (feed_ < 0 && errno == ENXIO) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GE(feed_, 0) << session.text();
    ::fcntl(feed_, F_SETFL, 0);  // writes wait for the build to read
  }
  // Feeds records from `next_` on; false once the build has stopped reading.
  bool feed(int count) {
    for (int end = next_ + count; next_ < end && next_ < kMaxRecords; ++next_) {
      const std::string r = data(16 * next_, record_bytes(next_)) + "\r\n";
      if (::write(feed_, r.data(), r.size()) != static_cast<ssize_t>(r.size())) return false;
    }
    return next_ < kMaxRecords;
  }
  // Feeds one record at a time until `text` is on the screen.
  bool feed_until(const std::string& text) {
    while (session.output().find(text) == std::string::npos) {
      if (!feed(1)) return session.wait_for(text);
      session.drain(Seconds(0));
    }
    return true;
  }
  // What the build left: the records it placed, from the first on (-1: anything else).
  int placed() const { return records_in_image(ScratchDir::read(dir.file("W.BIN"))); }

  ScratchDir dir{ScratchDir::Cwd::kStay};
  LinePty line;
  PtySession session;
  int feed_ = -1;
  int next_ = 0;
};

TEST_F(WriteData, EscBetweenRecordsEndsTheBuildWithTheRecordsPlacedSoFar) {
  start_build();
  ASSERT_TRUE(feed(8));
  session.type("\x1b");
  ASSERT_TRUE(feed_until(kDiscontinued)) << session.text();
  ASSERT_TRUE(session.wait_for(kEscPrompt));
  EXPECT_EQ(session.text().find("Making Write-Data finished"), std::string::npos);
  const int k = placed();
  EXPECT_GE(k, 1);  // the first test comes after the first record
  EXPECT_LE(k, next_);
  session.type(
      "\x1b"
      "8\n");
  EXPECT_EQ(session.wait_exit(), 0) << session.text();
}

// An ESC typed right behind the Enter of the file name is found by the first key test of
// the fill, before any block is written.
TEST_F(WriteData, EscRightBehindTheNameEndsTheFill) {
  session.type("\r\x1b");
  ASSERT_TRUE(session.wait_for(kDiscontinued)) << session.text();
  ASSERT_TRUE(std::filesystem::exists(dir.file("W.BIN")));
  EXPECT_EQ(ScratchDir::read(dir.file("W.BIN")), "");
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
  ASSERT_TRUE(feed(8));
  session.type(
      "\x1bx\x1b"
      "9\n8\n");
  ASSERT_TRUE(feed_until(kDiscontinued)) << session.text();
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
  EXPECT_GE(placed(), 1);
}

}  // namespace
}  // namespace tuflash::e2e
