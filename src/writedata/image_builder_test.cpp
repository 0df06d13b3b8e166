// The image builder on the virtual host, each test in a fresh directory that stands for
// drive a:. Every image is compared whole with one built here from a short description of
// where the records must land.
#include "writedata/image_builder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/host_wrapper.h"
#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

namespace fs = std::filesystem;

constexpr int kEsc = 27;

class ImageBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    set_defaults(vh.unit().rs);  // EDITFILE and FILENAME a:\CHAR, HEXDRV a:\ (this directory)
  }

  // The build into the parameter file's name (what Enter at the prompt gives), with
  // `keys`, one taken by each ESC check: 1024 during the fill, then one per data and end
  // record. 0, or -1 with the message code in ERR.
  int build(const std::vector<int>& keys = {}) { return build_on(vh, keys); }
  static int build_on(VirtualHostScope& scope, const std::vector<int>& keys) {
    for (int k : keys) scope->press(k);
    filename_from_editfile(scope.unit().rs);
    return outcome(scope.unit().rs, build_image(*scope, scope.unit().rs));
  }

  static std::vector<int> keys_after_fill(std::vector<int> record_keys) {
    std::vector<int> keys(1024, 'x');
    keys.insert(keys.end(), record_keys.begin(), record_keys.end());
    return keys;
  }

  ScratchDir dir_;
  VirtualHostScope vh;
};

struct BuildCase {
  const char* name;
  std::vector<std::string> files;
  std::vector<Placed> placed;
};

TEST_F(ImageBuilder, PlacesRecordsAtTheirAbsoluteAddresses) {
  const Bytes b16 = run_of(16, 0x40);
  // Enough records for the file to be read in several buffers, which end anywhere in a
  // line, between a CR and its LF included.
  std::string many;
  std::vector<Placed> many_placed;
  const char* const ends[] = {"\n", "\r\n", "\r"};
  for (unsigned j = 0; j < 2048; ++j) {
    const Bytes bytes = run_of(16, static_cast<int>(j));
    many += data(16 * j, bytes) + ends[j % 3];
    many_placed.push_back({0, 16 * j, bytes});
  }
  many += kEnd;
  const BuildCase cases[] = {
      {"no segment record: the first 64 Kbytes",
       {join({data(0x0000, {1, 2, 3}), data(0xFFF0, b16), kEnd})},
       {{0, 0, {1, 2, 3}}, {0, 0xFFF0, b16}}},
      {"segment 0x8000, offset 0x0010",
       {join({seg(0x8000), data(0x0010, {0xAA, 0xBB}), kEnd})},
       {{0x8000, 0x10, {0xAA, 0xBB}}}},
      {"16 bytes at 0xFFF8 in segment 0x1000 wrap to the segment's start",
       {join({seg(0x1000), data(0xFFF8, b16), kEnd})},
       {{0x1000, 0xFFF8, b16}}},
      {"8 bytes at 0xFFF8 end exactly at 0xFFFF",
       {join({seg(0x1000), data(0xFFF8, run_of(8, 1)), kEnd})},
       {{0x1000, 0xFFF8, run_of(8, 1)}}},
      {"the top of the image, and a record with no bytes",
       {join({seg(0xF000), data(0xFFF0, b16), data(0x1234, {}), seg(0xF001), data(0, {7}), kEnd})},
       {{0xF000, 0xFFF0, b16}, {0xF001, 0, {7}}}},
      {"later records win; types 03, 04, 05 are passed over",
       {join({data(0x10, {1, 1, 1}), rec(4, 0, {0, 1}), rec(3, 0, {0, 0, 0x12, 0x34}),
              rec(5, 0, {0, 0, 0, 1}), data(0x11, {2}), kEnd})},
       {{0, 0x10, {1, 2, 1}}}},
      {"LF, CR, blank lines, blanks before the mark, text after the checksum",
       {":0200000201"
        "00"
        "FB\n" +
        data(0, {1}) + "\r" + data(1, {2}) + "\r\n\r\n\n  \r" + data(2, {3}) + "trailing text\n\n" +
        kEnd + "\nwhatever follows is not read\x01"},
       {{0x0100, 0, {1, 2, 3}}}},
      {"an end record without line end ends the file", {data(5, {9}) + "\n" + kEnd}, {{0, 5, {9}}}},
      {"a 128-character line",
       {join({data(0x20, b16) + std::string(128 - 42, 'z'), kEnd})},
       {{0, 0x20, b16}}},
      {"records across the reader's buffers", {many}, many_placed},
      {"two files: the second starts in segment 0 and its bytes win",
       {join({seg(0x1000), data(0, {1, 1, 1, 1}), seg(0x3000), kEnd}),
        join({data(0, {5}), seg(0x1000), data(2, {6, 6}), kEnd}, "\n")},
       {{0x1000, 0, {1, 1, 6, 6}}, {0, 0, {5}}}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope fresh;
    set_defaults(fresh.unit().rs);
    hex_files(fresh.unit().rs, c.files);
    EXPECT_EQ(build_on(fresh, {}), 0);
    EXPECT_EQ(fresh.unit().rs.ERR, 0);
    EXPECT_IMAGE(read_file("CHAR"), image_of(c.placed));
    fs::remove("CHAR");
  }
}

// Where the host has a key alarm, each record's key test is that one load while it is
// down, and asks the host once it is up: an ESC waiting then stops the build.
TEST_F(ImageBuilder, KeyTestsLookAtTheHostsAlarm) {
  class AlarmHost final : public HostWrapper {
   public:
    using HostWrapper::HostWrapper;
    const std::atomic<bool>* key_alarm() override { return &alarm; }
    bool kbhit() override { return ++tests, HostWrapper::kbhit(); }
    std::atomic<bool> alarm{false};
    int tests = 0;
  };
  RunState& rs = vh.unit().rs;
  hex_files(rs, {join({data(0, {1}), data(1, {2}), data(2, {3}), kEnd})});
  filename_from_editfile(rs);
  AlarmHost quiet(*vh);
  EXPECT_EQ(build_image(quiet, rs), 0);
  EXPECT_EQ(quiet.tests, 1024);  // the fill's alone
  EXPECT_IMAGE(read_file("CHAR"), image_of({{0, 0, {1, 2, 3}}}));

  fs::remove("CHAR");
  AlarmHost up(*vh);
  up.alarm = true;
  for (int k = 0; k < 1024; ++k) vh->press('x');
  vh->press('x');
  vh->press(kEsc);  // at the second record
  EXPECT_EQ(build_image(up, rs), 46);
  EXPECT_EQ(up.tests, 1024 + 2);
  EXPECT_FALSE(fs::exists("CHAR"));
}

TEST_F(ImageBuilder, ListEndsAtTheFirstEmptyEntry) {
  hex_files(vh.unit().rs, {join({data(0, {1}), kEnd}), join({data(1, {2}), kEnd})});
  std::snprintf(vh.unit().rs.HEXFILE[3].data(), vh.unit().rs.HEXFILE[3].size(), "MISSING.HEX");
  code_count(vh.unit().rs, 60) = 3;
  EXPECT_EQ(build(), 0);
  EXPECT_IMAGE(read_file("CHAR"), image_of({{0, 0, {1, 2}}}));
}

TEST_F(ImageBuilder, ExistingFileIsOverwrittenButNotShortened) {
  Bytes old(2 * kMbyte);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ScratchDir::write("CHAR", std::string(old.begin(), old.end()));
  hex_files(vh.unit().rs, {join({seg(0x2000), data(0x10, {1, 2}), kEnd})});
  EXPECT_EQ(build(), 0);
  Bytes want = image_of({{0x2000, 0x10, {1, 2}}});
  want.insert(want.end(), old.begin() + kMbyte, old.end());
  EXPECT_IMAGE(read_file("CHAR"), want);
}

const std::string kMissing = "<missing>";

struct FailCase {
  const char* name;
  std::vector<std::string> files;  // kMissing: a name whose file does not exist
  std::vector<int> keys;
  int err;
};

// The names in the current directory but the HEX files.
std::vector<std::string> files_but_hex() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) {
    const std::string name = e.path().filename().string();
    if (name.rfind("SRC", 0) != 0) names.push_back(name);
  }
  return names;
}

// Whatever stops the build, the Write-Data file is as it was: absent, or the old image
// byte for byte, with nothing left beside it. A writer run then sends the old image, not a
// part of the new one.
TEST_F(ImageBuilder, FailuresLeaveTheOldFileAsItWas) {
  const std::string first = join({seg(0x100), data(0x20, {1, 2, 3}), kEnd});
  const FailCase cases[] = {
      {"missing HEX file", {first, kMissing}, {}, 4},
      {"a character before the record mark", {first, data(0, {9}) + "\n#" + kEnd}, {}, 5},
      {"a byte count above 16",
       {join({data(0, {9}), ":11000000" + std::string(36, '0'), kEnd})},
       {},
       5},
      {"20 bytes in a record that is right otherwise",
       {join({data(0, {9}), data(0x10, Bytes(20, 7)), kEnd})},
       {},
       5},
      {"24 bytes in a record that is right otherwise",
       {join({data(0, {9}), data(0x10, Bytes(24, 7)), kEnd})},
       {},
       5},
      {"end of file before the end record", {first, join({data(0, {9})})}, {}, 5},
      {"end of file inside a record", {join({data(0, {9})}) + ":0100"}, {}, 5},
      {"end of file after a last data record without line end", {data(0, {9})}, {}, 5},
      {"0x1A ends the file", {join({data(0, {9})}) + "\x1A" + kEnd + "\n"}, {}, 5},
      {"an empty file", {""}, {}, 5},
      {"a short record", {join({data(0, {9}), ":0400000001", kEnd})}, {}, 5},
      {"a line of 129 characters",
       {join({data(0, {9}), data(0x20, run_of(16, 1)) + std::string(129 - 42, 'z'), kEnd})},
       {},
       5},
      {"bytes beyond the image (segment above 0xF000)",
       {join({seg(0xF800), data(0x7FF0, run_of(16, 1)), data(0x7FF8, run_of(16, 1)), kEnd})},
       {},
       5},
      {"a wrap beyond the image",
       {join({seg(0xF001), data(0, {4}), data(0xFFF8, run_of(16, 1)), kEnd})},
       {},
       5},
      {"ESC during the fill", {first}, {'x', 'x', 'x', 'x', 'x', kEsc}, 46},
      {"ESC after the second data record",
       {join({data(0, {1}), data(1, {2}), data(2, {3}), kEnd})},
       keys_after_fill({'y', kEsc}),
       46},
      {"ESC after the end record",
       {first, join({data(0, {9}), kEnd})},
       keys_after_fill({'a', 'b', 'c', kEsc}),
       46},
  };
  // A good image of the run before, in one case longer than 1 Mbyte.
  const Bytes old = image_of({{0x2000, 0x10, run_of(16, 0x50)}}, kMbyte + 3000);
  for (const FailCase& c : cases) {
    for (const bool had_old : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (had_old ? ", over an old image" : ", no old image"));
      VirtualHostScope fresh;
      set_defaults(fresh.unit().rs);
      hex_files(fresh.unit().rs, c.files);
      for (std::size_t i = 0; i < c.files.size(); ++i) {
        if (c.files[i] == kMissing) fs::remove("SRC" + std::to_string(i) + ".HEX");
      }
      if (had_old) ScratchDir::write("CHAR", std::string(old.begin(), old.end()));
      const int fds = open_fds();
      EXPECT_EQ(build_on(fresh, c.keys), -1);
      EXPECT_EQ(fresh.unit().rs.ERR, c.err);
      EXPECT_EQ(open_fds(), fds) << "a file was left open";
      EXPECT_EQ(files_but_hex(),
                had_old ? std::vector<std::string>{"CHAR"} : std::vector<std::string>{});
      if (had_old) {
        EXPECT_IMAGE(read_file("CHAR"), old);
      }
      fs::remove("CHAR");
    }
  }
}

// A name that may not be written gives 5, and what stands there stays as it was.
TEST_F(ImageBuilder, UnwritableImageIsError5) {
  hex_files(vh.unit().rs, {join({data(0, {1}), kEnd})});
  ScratchDir::write("RO.BIN", "old image");
  fs::permissions("RO.BIN", fs::perms::owner_read);
  fs::create_directory("DIR.BIN");
  for (const char* name : {"a:\\RO.BIN", "a:\\DIR.BIN", "a:\\NODIR\\X.BIN"}) {
    SCOPED_TRACE(name);
    std::snprintf(vh.unit().rs.EDITFILE.data(), vh.unit().rs.EDITFILE.size(), "%s", name);
    EXPECT_EQ(build(), -1);
    EXPECT_EQ(vh.unit().rs.ERR, 5);
    EXPECT_EQ(files_but_hex().size(), 2u);
  }
  EXPECT_EQ(ScratchDir::read("RO.BIN"), "old image");
  EXPECT_TRUE(fs::is_empty("DIR.BIN"));
}

// Real-world input: GNU objcopy's Intel HEX of a binary of a few hundred Kbytes. For data
// below 1 Mbyte it writes extended segment address records (02), which this builder reads.
TEST_F(ImageBuilder, ObjcopyOutputComesBackByteIdentical) {
  if (std::system("objcopy --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no objcopy";
  Bytes bin(300 * 1024 + 123);
  std::uint32_t x = 12345;
  for (std::uint8_t& b : bin) {
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  ScratchDir::write("prog.bin", std::string(bin.begin(), bin.end()));
  constexpr unsigned kLoad = 0x23456;
  ASSERT_EQ(std::system("objcopy -I binary -O ihex --change-addresses 0x23456 prog.bin SRC0.HEX"),
            0);
  const Bytes hex = read_file("SRC0.HEX");
  const std::string text(hex.begin(), hex.end());
  ASSERT_NE(text.find("\n:02000002"), std::string::npos) << "expected segment records";
  ASSERT_EQ(text.find(":02000004"), std::string::npos);
  std::snprintf(vh.unit().rs.HEXFILE[0].data(), vh.unit().rs.HEXFILE[0].size(), "SRC0.HEX");
  code_count(vh.unit().rs, 60) = 1;
  EXPECT_EQ(build(), 0);
  Bytes want(kMbyte, 0xFF);
  std::copy(bin.begin(), bin.end(), want.begin() + kLoad);
  EXPECT_IMAGE(read_file("CHAR"), want);
}

}  // namespace
}  // namespace tuflash
