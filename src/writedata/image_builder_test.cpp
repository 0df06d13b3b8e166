// The image builder on the virtual host, each test in a fresh directory that stands for
// drive a:. Every image is compared whole with one built here from a short description of
// where the records must land.
#include "writedata/image_builder.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/scratch_dir.h"
#include "host/virtual_host.h"
#include "settings/run_state.h"

namespace tuflash {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kMbyte = 0x100000;
constexpr int kEnter = 13;
constexpr int kEsc = 27;
using Bytes = std::vector<std::uint8_t>;

// One record with a correct checksum, without line end.
std::string rec(int type, unsigned offset, const Bytes& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) +
                 static_cast<unsigned>(type);
  char head[16];
  std::snprintf(head, sizeof head, ":%02X%04X%02X", static_cast<unsigned>(data.size()),
                offset & 0xFFFF, static_cast<unsigned>(type));
  std::string s = head;
  for (std::uint8_t b : data) {
    char two[3];
    std::snprintf(two, sizeof two, "%02X", b);
    s += two;
    sum += b;
  }
  char cs[3];
  std::snprintf(cs, sizeof cs, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
  return s + cs;
}
std::string seg(unsigned segment) {
  return rec(2, 0, {static_cast<std::uint8_t>(segment >> 8), static_cast<std::uint8_t>(segment)});
}
std::string data(unsigned offset, const Bytes& bytes) { return rec(0, offset, bytes); }
const std::string kEnd = ":00000001FF";

Bytes run_of(int n, int first) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(first + i));
  return b;
}

// Where a record's bytes must land: byte k at segment * 16 + (offset + k) mod 0x10000.
struct Placed {
  unsigned segment;
  unsigned offset;
  Bytes bytes;
};

Bytes image_of(const std::vector<Placed>& placed, std::size_t size = kMbyte) {
  Bytes img(size, 0xFF);
  for (const Placed& p : placed) {
    for (std::size_t k = 0; k < p.bytes.size(); ++k) {
      img[p.segment * 16 + ((p.offset + k) & 0xFFFF)] = p.bytes[k];
    }
  }
  return img;
}

std::string join(const std::vector<std::string>& lines, const std::string& end = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + end;
  return s;
}

Bytes read_file(const std::string& path) {
  const std::string bytes = ScratchDir::read(path);
  return Bytes(bytes.begin(), bytes.end());
}

int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A readable account of where two images first differ.
std::string first_difference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) {
    return "size " + std::to_string(got.size()) + ", expected " + std::to_string(want.size());
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      char s[80];
      std::snprintf(s, sizeof s, "offset 0x%zX holds 0x%02X, expected 0x%02X", i, got[i], want[i]);
      return s;
    }
  }
  return "";
}

#define EXPECT_IMAGE(got, want) EXPECT_EQ(first_difference(got, want), "")

class ImageBuilder : public ::testing::Test {
 protected:
  void SetUp() override {
    set_defaults();  // EDITFILE and FILENAME a:\CHAR, HEXDRV a:\ (this directory)
  }

  // Writes the HEX files and names them in HEXFILE, as the parameter file would.
  void hex_files(const std::vector<std::string>& texts) {
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string name = "SRC" + std::to_string(i) + ".HEX";
      ScratchDir::write(name, texts[i]);
      std::snprintf(rs.HEXFILE[i].data(), rs.HEXFILE[i].size(), "%s", name.c_str());
    }
    code_count(60) = static_cast<std::uint8_t>(texts.size());
  }

  // Enter at the prompt (the name of the parameter file), then `keys`, one taken by each
  // ESC check: 1024 during the fill, then one per data and end record.
  int build(const std::vector<int>& keys = {}) {
    vh->press(kEnter);
    for (int k : keys) vh->press(k);
    return edit();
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
      {"two files: the second starts in segment 0 and its bytes win",
       {join({seg(0x1000), data(0, {1, 1, 1, 1}), seg(0x3000), kEnd}),
        join({data(0, {5}), seg(0x1000), data(2, {6, 6}), kEnd}, "\n")},
       {{0x1000, 0, {1, 1, 6, 6}}, {0, 0, {5}}}},
  };
  for (const BuildCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope fresh;
    set_defaults();
    hex_files(c.files);
    fresh->press(kEnter);
    EXPECT_EQ(edit(), 0);
    EXPECT_EQ(rs.ERR, 0);
    EXPECT_IMAGE(read_file("CHAR"), image_of(c.placed));
    fs::remove("CHAR");
  }
}

TEST_F(ImageBuilder, ShowsThePromptAndUsesTheTypedName) {
  hex_files({join({data(0x100, {0x11}), kEnd})});
  for (char c : std::string("a:\\IMG.BIN")) vh->press(c);
  vh->press(kEnter);
  EXPECT_EQ(edit(), 0);
  EXPECT_STREQ(rs.FILENAME.data(), "a:\\IMG.BIN");
  EXPECT_IMAGE(read_file("IMG.BIN"), image_of({{0, 0x100, {0x11}}}));
  EXPECT_FALSE(fs::exists("CHAR"));
  const std::string text = vh->text();
  EXPECT_NE(text.find("File-name described in Parameter-File:[a:\\CHAR]"), std::string::npos);
  EXPECT_NE(text.find("New File-name (Drive#,Full-pass)     :"), std::string::npos);
  EXPECT_NE(text.find("Editing data."), std::string::npos);
}

// An empty input takes the parameter file's name, not the one the last build used.
TEST_F(ImageBuilder, EmptyInputTakesEditfileOverTheLastName) {
  hex_files({join({data(0x100, {0x11}), kEnd})});
  std::snprintf(rs.EDITFILE.data(), rs.EDITFILE.size(), "a:\\OTHER.BIN");
  std::snprintf(rs.FILENAME.data(), rs.FILENAME.size(), "a:\\LAST.BIN");
  EXPECT_EQ(build(), 0);
  EXPECT_STREQ(rs.FILENAME.data(), "a:\\OTHER.BIN");
  EXPECT_IMAGE(read_file("OTHER.BIN"), image_of({{0, 0x100, {0x11}}}));
  EXPECT_FALSE(fs::exists("LAST.BIN"));
  EXPECT_FALSE(fs::exists("CHAR"));
}

TEST_F(ImageBuilder, ListEndsAtTheFirstEmptyEntry) {
  hex_files({join({data(0, {1}), kEnd}), join({data(1, {2}), kEnd})});
  std::snprintf(rs.HEXFILE[3].data(), rs.HEXFILE[3].size(), "MISSING.HEX");
  code_count(60) = 3;
  EXPECT_EQ(build(), 0);
  EXPECT_IMAGE(read_file("CHAR"), image_of({{0, 0, {1, 2}}}));
}

TEST_F(ImageBuilder, ExistingFileIsOverwrittenButNotShortened) {
  Bytes old(2 * kMbyte);
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<std::uint8_t>(i * 7 + 3);
  ScratchDir::write("CHAR", std::string(old.begin(), old.end()));
  hex_files({join({seg(0x2000), data(0x10, {1, 2}), kEnd})});
  EXPECT_EQ(build(), 0);
  Bytes want = image_of({{0x2000, 0x10, {1, 2}}});
  want.insert(want.end(), old.begin() + kMbyte, old.end());
  EXPECT_IMAGE(read_file("CHAR"), want);
}

TEST_F(ImageBuilder, WithoutHexFilesNothingIsShownOrCreated) {
  EXPECT_EQ(edit(), -1);
  EXPECT_EQ(rs.ERR, 4);
  EXPECT_EQ(vh->screen, "");
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(ImageBuilder, EscAtTheFileNamePromptCreatesNothing) {
  hex_files({join({data(0, {1}), kEnd})});
  vh->press('Q');
  vh->press(kEsc);  // leaves the input
  vh->press(kEsc);  // answers the prompt of the message
  EXPECT_EQ(edit(), 1);
  EXPECT_NE(vh->text().find("Transaction discontinued while inputting File name."),
            std::string::npos);
  EXPECT_FALSE(fs::exists("CHAR"));
  EXPECT_FALSE(fs::exists("Q"));
}

const std::string kMissing = "<missing>";

struct FailCase {
  const char* name;
  std::vector<std::string> files;  // kMissing: a name whose file does not exist
  std::vector<int> keys;
  int err;
  std::vector<Placed> placed;  // what the image holds afterwards
};

TEST_F(ImageBuilder, FailuresLeaveTheRecordsPlacedSoFar) {
  const std::string first = join({seg(0x100), data(0x20, {1, 2, 3}), kEnd});
  const Placed first_placed{0x100, 0x20, {1, 2, 3}};
  const FailCase cases[] = {
      {"missing HEX file", {first, kMissing}, {}, 4, {first_placed}},
      {"a character before the record mark",
       {first, data(0, {9}) + "\n#" + kEnd},
       {},
       5,
       {first_placed, {0, 0, {9}}}},
      {"a byte count above 16",
       {join({data(0, {9}), ":11000000" + std::string(36, '0'), kEnd})},
       {},
       5,
       {{0, 0, {9}}}},
      {"end of file before the end record",
       {first, join({data(0, {9})})},
       {},
       5,
       {first_placed, {0, 0, {9}}}},
      {"end of file inside a record", {join({data(0, {9})}) + ":0100"}, {}, 5, {{0, 0, {9}}}},
      {"end of file after a last data record without line end",
       {data(0, {9})},
       {},
       5,
       {{0, 0, {9}}}},
      {"0x1A ends the file", {join({data(0, {9})}) + "\x1A" + kEnd + "\n"}, {}, 5, {{0, 0, {9}}}},
      {"an empty file", {""}, {}, 5, {}},
      {"a short record", {join({data(0, {9}), ":0400000001", kEnd})}, {}, 5, {{0, 0, {9}}}},
      {"a line of 129 characters",
       {join({data(0, {9}), data(0x20, run_of(16, 1)) + std::string(129 - 42, 'z'), kEnd})},
       {},
       5,
       {{0, 0, {9}}}},
      {"bytes beyond the image (segment above 0xF000)",
       {join({seg(0xF800), data(0x7FF0, run_of(16, 1)), data(0x7FF8, run_of(16, 1)), kEnd})},
       {},
       5,
       {{0xF800, 0x7FF0, run_of(16, 1)}}},
      {"a wrap beyond the image",
       {join({seg(0xF001), data(0, {4}), data(0xFFF8, run_of(16, 1)), kEnd})},
       {},
       5,
       {{0xF001, 0, {4}}}},
      {"ESC after the second data record",
       {join({data(0, {1}), data(1, {2}), data(2, {3}), kEnd})},
       keys_after_fill({'y', kEsc}),
       46,
       {{0, 0, {1, 2}}}},
      {"ESC after the end record",
       {first, join({data(0, {9}), kEnd})},
       keys_after_fill({'a', 'b', 'c', kEsc}),
       46,
       {first_placed, {0, 0, {9}}}},
  };
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualHostScope fresh;
    set_defaults();
    hex_files(c.files);
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      if (c.files[i] == kMissing) fs::remove("SRC" + std::to_string(i) + ".HEX");
    }
    const int fds = open_fds();
    fresh->press(kEnter);
    for (int k : c.keys) fresh->press(k);
    EXPECT_EQ(edit(), -1);
    EXPECT_EQ(rs.ERR, c.err);
    EXPECT_EQ(open_fds(), fds) << "a file was left open";
    EXPECT_IMAGE(read_file("CHAR"), image_of(c.placed));
    fs::remove("CHAR");
  }
}

TEST_F(ImageBuilder, EscDuringTheFillLeavesWholeBlocks) {
  hex_files({join({data(0, {1}), kEnd})});
  const int fds = open_fds();
  EXPECT_EQ(build({'x', 'x', 'x', 'x', 'x', kEsc}), -1);
  EXPECT_EQ(rs.ERR, 46);
  EXPECT_EQ(open_fds(), fds);
  EXPECT_IMAGE(read_file("CHAR"), Bytes(5 * 1024, 0xFF));
}

TEST_F(ImageBuilder, UnwritableImageIsError5) {
  hex_files({join({data(0, {1}), kEnd})});
  fs::create_directory("CHAR");  // cannot be opened for writing
  EXPECT_EQ(build(), -1);
  EXPECT_EQ(rs.ERR, 5);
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
  std::snprintf(rs.HEXFILE[0].data(), rs.HEXFILE[0].size(), "SRC0.HEX");
  code_count(60) = 1;
  EXPECT_EQ(build(), 0);
  Bytes want(kMbyte, 0xFF);
  std::copy(bin.begin(), bin.end(), want.begin() + kLoad);
  EXPECT_IMAGE(read_file("CHAR"), want);
}

}  // namespace
}  // namespace tuflash
