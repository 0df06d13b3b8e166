// tuflash --check on real HEX files from the usual tools: the README's recipes (objcopy,
// srec_cat with 16-byte records and segment addresses) give files that item 5 reads right
// and the check passes; srec_cat's defaults (32-byte records, linear addresses) are found.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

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
constexpr std::size_t kLength = 70000;  // reaches past the first 64-Kbyte segment

// Runs `command` in `dir` through the shell; true when it ended with status 0.
bool shell(const ScratchDir& dir, const std::string& command) {
  return std::system(("cd '" + dir.path().string() + "' && " + command).c_str()) == 0;
}

class HexRecipes : public ::testing::Test {
 protected:
  void SetUp() override {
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
    EXPECT_TRUE(session.start({tuflash_bin(), "--check", "work/APP.DAT"}, dir_.path()));
    EXPECT_TRUE(session.wait_for("\n", Seconds(10)));
    const int status = session.wait_exit();
    *out = session.text();
    return status;
  }
  // Item 5 on work/APP.DAT in this process: the image it builds.
  Bytes build() {
    VirtualHostScope vh;
    const auto old = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path() / "work");
    set_defaults();
    std::snprintf(rs.PARFILE.data(), rs.PARFILE.size(), "APP.DAT");
    EXPECT_EQ(paramtext(), 0);
    filename_from_editfile();
    EXPECT_EQ(build_image(), 0);
    Bytes image = read_file("APP.BIN");
    std::filesystem::current_path(old);
    return image;
  }

  ScratchDir dir_{ScratchDir::Cwd::kStay};
  Bytes program_ = Bytes(kLength);
};

TEST_F(HexRecipes, ObjcopyAndSrecCatWithSegmentAddressesAreReadRight) {
  Bytes want(kMbyte, 0xFF);
  std::copy(program_.begin(), program_.end(), want.begin() + kBase);
  for (const char* recipe :
       {"objcopy -I binary -O ihex --change-addresses 0x8000 app.bin work/APP.HEX",
        "srec_cat app.bin -binary -offset 0x8000 -o work/APP.HEX -intel -address-length=3 "
        "-output-block-size=16"}) {
    SCOPED_TRACE(recipe);
    if (std::string(recipe).rfind("srec_cat", 0) == 0 &&
        std::system("command -v srec_cat >/dev/null")) {
      GTEST_SKIP() << "srec_cat is missing (Debian package srecord, installed by scripts/setup.sh)";
    }
    ASSERT_TRUE(shell(dir_, recipe));
    std::string out;
    EXPECT_EQ(check(&out), 0) << out;
    EXPECT_NE(out.find("Every data byte is used."), std::string::npos) << out;
    EXPECT_NE(out.find("\nHEX file a:\\APP.HEX: "), std::string::npos) << out;
    EXPECT_IMAGE(build(), want);
  }
}

TEST_F(HexRecipes, SrecCatDefaultsAreFound) {
  if (std::system("command -v srec_cat >/dev/null")) GTEST_SKIP() << "srec_cat is missing";
  ASSERT_TRUE(shell(dir_, "srec_cat app.bin -binary -offset 0x8000 -o work/APP.HEX -intel"));
  std::string out;
  EXPECT_EQ(check(&out), 6) << out;
  EXPECT_NE(out.find("more than item 5 takes"), std::string::npos) << out;
  ASSERT_TRUE(shell(dir_,
                    "srec_cat app.bin -binary -offset 0x8000 -o work/APP.HEX -intel "
                    "-output-block-size=16"));
  EXPECT_EQ(check(&out), 6) << out;
  EXPECT_NE(out.find("extended linear address 0001 (type 04) passed over"), std::string::npos)
      << out;
}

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
    EXPECT_EQ(session.text().find("Starting program now"), std::string::npos);
  }
}

}  // namespace
}  // namespace tuflash::e2e
