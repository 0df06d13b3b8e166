// The files the tool writes, written whole or not at all, through the real program: item 5
// that fails or is refused leaves the Write-Data file of the run before byte for byte, so
// the next writer run programs that image; one that succeeds keeps an old file's bytes past
// 1 Mbyte and its mode; a Check-Sum file that cannot be written out (a full disk: here the
// file-size limit, which fails the write the same way) leaves the old one, or none.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

// Runs `tuflash --sim ARGS DEMO.DAT` in `dir` with standard input closed and the outputs
// on pipes, which no file-size limit touches; `size_limit` (bytes) limits every file the
// program writes, as a full disk would.
Outcome run_sim(const std::vector<std::string>& args, const fs::path& dir,
                rlim_t size_limit = RLIM_INFINITY) {
  std::vector<std::string> all{"--sim"};
  all.insert(all.end(), args.begin(), args.end());
  all.emplace_back("DEMO.DAT");
  return run_tuflash(all, dir, {.outputs = RunOptions::Outputs::kPipes, .size_limit = size_limit});
}

class WholeFiles : public DemoDirTest {
 protected:
  void SetUp() override {
    DemoDirTest::SetUp();
    // The good image of the run before.
    const Outcome built = run_sim({"--run", "5"}, dir.path());
    ASSERT_EQ(built.status, 0) << built.err;
    image = ScratchDir::read(dir.file("DEMO.BIN"));
    ASSERT_EQ(image.size(), kMbyte);
  }
  std::set<std::string> names() const { return entries_of(dir.path()); }
  std::string image;
};

// Item 5 that fails leaves the image of the run before exactly as it was, and nothing
// beside it; the writer run after it sends that image, and the T/U gets the demonstration's
// Full Check-Sum, not that of an image of 0xFF.
TEST_F(WholeFiles, FailedItem5LeavesTheOldImageForTheNextWriterRun) {
  const struct {
    const char* name;
    const char* hex;  // DEMO.HEX's text; nullptr: no DEMO.HEX
    bool read_only;   // DEMO.BIN may not be written
    const char* err;  // on standard error ("": any failure of item 5)
  } cases[] = {
      {"no HEX file", nullptr, false, "item 5 failed: message 4"},
      {"a byte count above 16", ":11000000000102030405060708090A0B0C0D0E0F1000\n", false, ""},
      {"text outside a record", ":0100000055AA\n#\n:00000001FF\n", false, ""},
      {"a read-only Write-Data file", "", true, "item 5 failed: message 5"},
  };
  const std::string hex = ScratchDir::read(dir.file("DEMO.HEX"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(dir.file("DEMO.HEX"));
    fs::remove(dir.file("DEMO.SUM"));
    if (c.hex != nullptr) ScratchDir::write(dir.file("DEMO.HEX"), *c.hex ? c.hex : hex);
    const auto mode =
        c.read_only ? fs::perms::owner_read : fs::perms::owner_read | fs::perms::owner_write;
    fs::permissions(dir.file("DEMO.BIN"), mode);
    const std::set<std::string> before = names();

    const Outcome failed = run_sim({"--run", "5"}, dir.path());
    EXPECT_NE(failed.status, 0);
    EXPECT_NE(failed.err.find(*c.err ? c.err : "item 5"), std::string::npos) << failed.err;
    EXPECT_EQ(failed.out.find("(Return to Menu with ESC key.)"), std::string::npos);
    EXPECT_EQ(failed.out.find("Making Write-Data finished"), std::string::npos);
    EXPECT_TRUE(ScratchDir::read(dir.file("DEMO.BIN")) == image) << "the old image changed";
    EXPECT_EQ(names(), before);

    const Outcome written = run_sim({"--run", "3,4"}, dir.path());
    EXPECT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")), kDemoSum);
  }
}

// Item 5 that succeeds replaces an old file from its start and keeps whatever it held past
// 1 Mbyte, and its mode.
TEST_F(WholeFiles, Item5KeepsTheTailAndTheModeOfAnOldFile) {
  std::string old(kMbyte + 5000, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 13 + i / 4093);
  ScratchDir::write(dir.file("DEMO.BIN"), old);
  fs::permissions(dir.file("DEMO.BIN"), fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::group_write);
  const Outcome got = run_sim({"--run", "5"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_NE(got.out.find("Making Write-Data finished successfully.[a:\\DEMO.BIN]"),
            std::string::npos);
  EXPECT_TRUE(ScratchDir::read(dir.file("DEMO.BIN")) == image + old.substr(kMbyte));
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("DEMO.BIN").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0660u);
  EXPECT_EQ(names(), (std::set<std::string>{"DEMO.BIN", "DEMO.DAT", "DEMO.HEX"}));
}

// A Check-Sum file that cannot be written out gives message 34 after the T/U was written,
// and leaves no empty or part file: the old one stays as it was, or there is none.
TEST_F(WholeFiles, FullDiskDuringTheCheckSumSaveLeavesTheOldFileOrNone) {
  for (const bool had_old : {false, true}) {
    SCOPED_TRACE(had_old ? "old DEMO.SUM" : "no DEMO.SUM");
    const std::string old_sum =
        "00000000-00001800:00012345\r\nFULL:00ABCDEF" + std::string(1, '\0');
    if (had_old) ScratchDir::write(dir.file("DEMO.SUM"), old_sum);
    const std::set<std::string> before = names();
    const Outcome got = run_sim({"--run", "3,4"}, dir.path(), 20);
    EXPECT_EQ(got.status, 7) << got.err;
    EXPECT_NE(got.err.find("item 4 failed: message 34"), std::string::npos) << got.err;
    EXPECT_EQ(names(), before);
    if (had_old) {
      EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")), old_sum);
    }
  }
}

}  // namespace
}  // namespace tuflash::e2e
