// tuflash --check on real HEX files from the usual tools: the recipes (objcopy, srec_cat
// with 16-byte records and segment addresses) give files that the check passes and that
// --run 5 builds right; srec_cat's defaults (32-byte records, linear addresses) are found,
// told a line per kind, and keep --run 5 from touching the Write-Data file, as hand-made
// bad records do.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "settings/paramfile.h"
#include "settings/run_state.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"
#include "writedata/image_builder.h"

namespace tuflash::e2e {
namespace {

constexpr unsigned kBase = 0x8000;
// The last program byte lies at 0x8000 + 70000 - 1 = 0x1916F, so the HEX files need an address
// record for the second segment. The write area 8000 19170 in SetUp follows from these two
// constants and has to change with them.
constexpr std::size_t kLength = 70000;  // reaches past the first 64-Kbyte segment

// Runs `command` in `dir` through the shell; true when it ended with status 0.
bool shell(const ScratchDir& dir, const std::string& command) {
  // The cd happens in the child shell, so the test process keeps its own working directory. With
  // && a failed cd also skips the command and gives a status other than 0.
  return std::system(("cd '" + dir.path().string() + "' && " + command).c_str()) == 0;
}

// tuflash `args` in `dir`, standard input at its end.
Outcome tuflash(const ScratchDir& dir, const std::vector<std::string>& args) {
  return run_tuflash(args, dir.path(), {.in = RunOptions::Stdin::kEmpty});
}

// The shell's own lookup sets the status, 0 when the tool is on the path; its output is dropped to
// keep the test log readable.
bool have_srec_cat() { return std::system("command -v srec_cat >/dev/null") == 0; }

// Each test gets a fresh directory with the raw program in app.bin and the parameter file in
// work/. The test itself makes work/APP.HEX, which check() and build() then read through APP.DAT.
// Both start one level above work/, so they also show that the files are looked for beside the
// parameter file and not in the working directory.
class HexRecipes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(12);
    for (auto& b : program_) b = static_cast<std::uint8_t>(random());
    ScratchDir::write(dir_.file("app.bin"), std::string(program_.begin(), program_.end()));
    std::filesystem::create_directory(dir_.path() / "work");
    ScratchDir::write(dir_.file("work/APP.DAT"),
                      std::string(kRequiredSettings) + "60:APP\n63:8000 19170\n70:a:\\APP.BIN\n");
  }
  // tuflash --check on work/APP.DAT, started one directory above: its status.
  int check(std::string* out) {
    PtySession session;
    // These expectations do not stop the helper: a failed start is recorded and the status is
    // still returned for the caller to compare.
    EXPECT_TRUE(session.start({tuflash_bin(), "--check", "work/APP.DAT"}, dir_.path()));
    EXPECT_TRUE(session.wait_for("\n", Seconds(10)));
    const int status = session.wait_exit();
    *out = session.text();
    return status;
  }
  // --run 5 on work/APP.DAT, started one directory above: the image it built.
  Bytes build() {
    const Outcome ran = tuflash(dir_, {"--run", "5", "work/APP.DAT"});
    // A failed run does not end the helper, so a leftover image could still be read below; callers
    // remove APP.BIN first.
    EXPECT_EQ(ran.status, 0) << ran.err;
    return read_file(dir_.file("work/APP.BIN"));
  }

  // Nothing relies on the working directory: files are named through dir_, and each child process
  // is handed its directory.
  ScratchDir dir_{ScratchDir::Cwd::kStay};
  Bytes program_ = Bytes(kLength);
};

TEST_F(HexRecipes, ObjcopyAndSrecCatWithSegmentAddressesPassAndAreBuiltRight) {
  if (!have_srec_cat()) {
    GTEST_SKIP() << "srec_cat is missing (Debian package srecord, installed by scripts/setup.sh)";
  }
  // Bytes that no record covers are expected as 0xFF, so comparing the whole image also catches
  // data that landed in the wrong place.
  Bytes want(kMbyte, 0xFF);
  // Program byte 0x8000 belongs at 0x10000, the first address of the second segment; a build that
  // ignored the segment records would put it at 0.
  std::copy(program_.begin(), program_.end(), want.begin() + kBase);
  // srec_cat's defaults: 32-byte records and linear addresses, which the check refuses.
  ASSERT_TRUE(shell(dir_, "srec_cat app.bin -binary -offset 0x8000 -o IN.HEX -intel"));
  // Two recipes start from the binary and two convert IN.HEX, the refused form. Each overwrites
  // work/APP.HEX, and all four have to give the same image.
  for (const char* recipe :
       {"objcopy -I binary -O ihex --change-addresses 0x8000 app.bin work/APP.HEX",
        "srec_cat app.bin -binary -offset 0x8000 -o work/APP.HEX -intel -address-length=3 "
        "-output-block-size=16",
        "objcopy -I ihex -O ihex IN.HEX work/APP.HEX",
        "srec_cat IN.HEX -intel -o work/APP.HEX -intel -address-length=3 -output-block-size=16"}) {
    SCOPED_TRACE(recipe);
    ASSERT_TRUE(shell(dir_, recipe));
    std::string out;
    EXPECT_EQ(check(&out), 0) << out;
    EXPECT_NE(out.find("Every data byte is used."), std::string::npos) << out;
    EXPECT_NE(out.find("\nHEX file a:\\APP.HEX: "), std::string::npos) << out;
    // Without this, the image of the previous recipe could pass for the one this recipe should
    // build.
    std::filesystem::remove(dir_.file("work/APP.BIN"));
    EXPECT_IMAGE(build(), want);
  }
}

TEST_F(HexRecipes, SrecCatDefaultsAreFoundALinePerKindAndKeepItemFiveFromTheFile) {
  if (!have_srec_cat()) GTEST_SKIP() << "srec_cat is missing";
  // The first case keeps both defaults and looks for the record-length finding. The second cuts
  // records to 16 bytes, which leaves the linear address as the finding; it reads 0001 because the
  // program runs past 0x10000.
  const struct {
    const char* options;
    const char* finding;
  } cases[] = {
      {"", "records of over 16 data bytes, more than item 5 takes (message 5)"},
      {"-output-block-size=16", "extended linear address 0001 (type 04) passed over"},
  };
  // Counts occurrences, not lines; the two agree as long as a finding stands at most once in a
  // line.
  const auto lines_with = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
      ++n;
    return n;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.finding);
    ASSERT_TRUE(shell(dir_, std::string("srec_cat app.bin -binary -offset 0x8000 -o work/APP.HEX "
                                        "-intel ") +
                                c.options));
    std::string out;
    EXPECT_EQ(check(&out), 6) << out;
    EXPECT_EQ(lines_with(out, c.finding), 1) << out;  // one line, however many records
    // It ends with the way to a file that passes.
    EXPECT_NE(out.find("Findings above.\r\nHEX files that item 5 reads as meant"),
              std::string::npos)
        << out;
    // The text comes from a terminal session, so the expected line ends are \r\n.
    EXPECT_NE(out.find("  objcopy -I ihex -O ihex IN.HEX OUT.HEX\r\n"), std::string::npos);

    const Outcome ran = tuflash(dir_, {"--run", "5", "--report", "run.jsonl", "work/APP.DAT"});
    EXPECT_EQ(ran.status, 6) << ran.err;
    EXPECT_EQ(lines_with(ran.err, c.finding), 1) << ran.err;
    // SetUp makes no APP.BIN, so its absence shows that the refused run did not even create it.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("work/APP.BIN")));
  }
}

// --run 5 on the demonstration's parameter file with DEMO.HEX made by hand.
class RunFive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::copy_file(kExamples + "DEMO.DAT", dir_.file("DEMO.DAT"));
  }
  ScratchDir dir_{ScratchDir::Cwd::kStay};
};

TEST_F(RunFive, BadRecordsEndTheRunWithTheirFindingsAndTouchNoFile) {
  const std::string four = data(0, {1, 2, 3, 4});
  std::string bad_sum = four;
  // The last digit becomes another valid hex digit, so the checksum is the only thing wrong with
  // the record.
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  // The column and byte counts come from the record in four: a colon, then two digits each for 1
  // count, 2 address, 1 type, 4 data and 1 checksum byte. Index 11 is therefore column 12, the
  // first digit of the second data byte, and dropping the last two characters leaves 8 of 9 bytes.
  const struct {
    const char* name;
    std::string hex;
    const char* finding;
    bool image_there;  // a Write-Data file from an earlier run
  } cases[] = {
      {"linear address 0001", join({data(0, {1}), rec(4, 0, {0, 1}), data(0, {2}), kEnd}),
       "DEMO.HEX line 2: extended linear address 0001 (type 04) passed over", true},
      {"linear address, no image yet", join({rec(4, 0, {0, 8}), data(0, {2}), kEnd}),
       "DEMO.HEX line 1: extended linear address 0008", false},
      {"17 data bytes", join({data(0, {1}), data(0x10, run_of(17, 0)), kEnd}),
       "DEMO.HEX line 2: 17 data bytes in one record", true},
      {"bad checksum", join({bad_sum, kEnd}), "DEMO.HEX line 1: checksum", true},
      {"not a hex digit", join({data(0, {1}), four.substr(0, 11) + "x" + four.substr(12), kEnd}),
       "DEMO.HEX line 2: 'x' in column 12 is not a hexadecimal digit", true},
      {"no checksum", join({four.substr(0, four.size() - 2), kEnd}),
       "line 1: a record of 8 bytes, where a byte count of 04 makes 9", true},
  };
  const std::string old_image = "the image of an earlier run";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir::write(dir_.file("DEMO.HEX"), c.hex);
    // Image and report are cleared for each case, so neither the file checks nor the count of
    // report lines can see an earlier case.
    std::filesystem::remove(dir_.file("DEMO.BIN"));
    if (c.image_there) ScratchDir::write(dir_.file("DEMO.BIN"), old_image);
    std::filesystem::remove(dir_.file("run.jsonl"));

    const Outcome ran = tuflash(dir_, {"--run", "5", "--report", "run.jsonl", "DEMO.DAT"});
    EXPECT_EQ(ran.status, 6);
    EXPECT_NE(ran.err.find("item 5 failed"), std::string::npos) << ran.err;
    EXPECT_NE(ran.err.find(c.finding), std::string::npos) << ran.err;
    if (c.image_there) {
      // The old text is no valid image, so finding it unchanged shows that the run stopped before
      // writing to the file.
      EXPECT_EQ(ScratchDir::read(dir_.file("DEMO.BIN")), old_image);
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir_.file("DEMO.BIN")));
    }
    // The run's report line holds the findings; item 5 has none, as it never ran.
    const std::string report = ScratchDir::read(dir_.file("run.jsonl"));
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 1) << report;
    EXPECT_NE(report.find("\"status\":6"), std::string::npos) << report;
    EXPECT_NE(report.find(std::string("\"check\":[")), std::string::npos) << report;
    EXPECT_NE(report.find(c.finding), std::string::npos) << report;
  }
}

TEST_F(RunFive, ManyUnitsAreRefusedAlikeAndNoCheckBuildsAsTheMenuDoes) {
  ScratchDir::write(dir_.file("DEMO.HEX"),
                    join({data(0, {1}), rec(4, 0, {0, 1}), data(0x10, {2}), kEnd}));
  ScratchDir::write(dir_.file("DEMO.BIN"), "old");

  const Outcome units = tuflash(dir_, {"--run", "5,3,4", "--sim", "2", "DEMO.DAT"});
  EXPECT_EQ(units.status, 6) << units.err;
  EXPECT_NE(units.err.find("extended linear address 0001"), std::string::npos) << units.err;
  EXPECT_EQ(ScratchDir::read(dir_.file("DEMO.BIN")), "old");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("sim1")));  // no worker started

  // The same HEX file that was just refused now goes through, and the old file gives way to a full
  // 1-Mbyte image. Read as a linear address, the record would have put the 2 at 0x10010.
  const Outcome unchecked = tuflash(dir_, {"--run", "5", "--no-check", "DEMO.DAT"});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err;
  const Bytes image = read_file(dir_.file("DEMO.BIN"));
  ASSERT_EQ(image.size(), kMbyte);
  EXPECT_EQ(image[0x10], 2);  // placed as if in segment 0, as item 5 reads it
}

// Status 2 stands for wrong usage and 3 for a parameter file that is refused. A.DAT and B.DAT do
// not exist, yet the usage message is expected, so the argument count has to be judged first. The
// 5 in the BAD.DAT case depends on kRequiredSettings filling four lines.
TEST(Check, UsageAndRefusedParameterFile) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  ScratchDir::write(dir.file("BAD.DAT"), std::string(kRequiredSettings) + "30:5000\n");
  const struct {
    std::vector<std::string> args;
    int status;
    const char* shown;
  } cases[] = {
      {{"--check"}, 2, "--check needs exactly one PARFILE"},
      {{"--check", "A.DAT", "B.DAT"}, 2, "--check needs exactly one PARFILE"},
      {{"--check", "BAD.DAT"}, 3, "BAD.DAT line 5: refused (message 17)"},
      {{"--check", "NONE.DAT"}, 3, "NONE.DAT: refused (message 16)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    std::vector<std::string> argv{tuflash_bin()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtySession session;
    ASSERT_TRUE(session.start(argv, dir.path()));
    EXPECT_EQ(session.wait_exit(), c.status);
    EXPECT_NE(session.text().find(c.shown), std::string::npos) << session.text();
    // The start-up text of the interactive program must not appear: --check ends without going on
    // to it.
    EXPECT_EQ(session.text().find("Starting program now"), std::string::npos);
  }
}

}  // namespace
}  // namespace tuflash::e2e
