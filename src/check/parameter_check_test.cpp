// The pre-flight check: what it finds in HEX files, parameter files and areas, and the
// status it ends with.
#include "check/parameter_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocol/unit.h"
#include "settings/run_state.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// Reduces the findings to their kinds in the order found, so that one comparison covers number,
// order and kind without depending on the wording.
std::vector<HexFinding::Kind> kinds(const HexFileCheck& f) {
  std::vector<HexFinding::Kind> k;
  for (const HexFinding& h : f.findings) k.push_back(h.kind);
  return k;
}

// One table of small HEX texts, all checked on the same unit. A row that breaks one record keeps a
// valid end record behind it, so `ended` shows whether the reading got past the broken one: after
// a bad checksum it does, after a 32-byte record it does not.
TEST(CheckHexText, FindsWhatItemFivePassesOverRefusesOrReadsWithoutChecking) {
  VirtualHostScope vh;  // the records are decoded into a unit's run state
  using K = HexFinding::Kind;
  // The last checksum digit is swapped for another valid digit ('0' becomes '1', any other becomes
  // '0'). The digit is certain to change and the text stays hexadecimal, so the row gives
  // kChecksum and not kNotHex.
  std::string bad_sum = data(0x10, {1, 2, 3});
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  // The rows below cut this text by position: ':' at 0, the count at 1-2, the address at 3-6, the
  // type at 7-8, the data at 9-16, the checksum last. Putting "G" at 13 spoils the third data
  // byte, and replacing the first three characters by ":03" makes the count one short.
  const std::string four = data(0, {1, 2, 3, 4});
  const struct {
    const char* name;
    std::string text;
    std::vector<K> findings;
    // Rows without findings give 0 here, and the number is then not compared.
    int finding_line;  // of the first finding
    bool ended;
    // Bytes of faulty records count too as long as the reading goes on: the "not a hex digit" row
    // expects 1 + 4 = 5. A refused record adds nothing.
    std::uint32_t data_bytes;
    // Not the same as having no findings. Start addresses are reported and still pass, while a
    // text without an end record has no finding and fails.
    bool passes;  // item 5 builds from it what its records mean
  } cases[] = {
      {"clean", join({seg(0x1000), data(0, run_of(16, 0)), kEnd}), {}, 0, true, 16, true},
      {"linear address 0000 is harmless",
       join({rec(4, 0, {0, 0}), data(0, {1}), kEnd}),
       {},
       0,
       true,
       1,
       true},
      {"blanks after the checksum", join({data(0, {1}) + " \t ", kEnd}), {}, 0, true, 1, true},
      {"records ended by CR alone", join({data(0, {1}), kEnd}, "\r"), {}, 0, true, 1, true},
      {"linear address 0001",
       join({data(0, {1}), rec(4, 0, {0, 1}), data(0, {2}), kEnd}),
       {K::kPassedOver},
       2,
       true,
       2,
       false},
      {"start addresses carry no data",
       join({data(0, {1}), rec(3, 0, {0, 0, 1, 0}), rec(5, 0, {0, 0, 1, 0}), kEnd}),
       {K::kIgnored, K::kIgnored},
       2,
       true,
       1,
       true},
      {"32-byte record",
       join({data(0, {1}), data(0x10, run_of(32, 0)), kEnd}),
       {K::kRefused},
       2,
       false,
       1,
       false},
      {"17-byte record", join({data(0, run_of(17, 0)), kEnd}), {K::kRefused}, 1, false, 0, false},
      {"bad checksum", join({bad_sum, kEnd}), {K::kChecksum}, 1, true, 3, false},
      {"not a hex digit",
       join({data(0, {1}), four.substr(0, 13) + "G" + four.substr(14), kEnd}),
       {K::kNotHex},
       2,
       true,
       5,
       false},
      {"an odd number of digits", join({four + "0", kEnd}), {K::kNotHex}, 1, true, 4, false},
      {"no checksum",
       join({four.substr(0, four.size() - 2), kEnd}),
       {K::kLength},
       1,
       true,
       4,
       false},
      {"byte count one short",
       join({":03" + four.substr(3), kEnd}),
       {K::kLength},
       1,
       true,
       3,
       false},
      {"type 10 read as 00", join({rec(0x10, 0, {7}), kEnd}), {K::kMisreadType}, 1, true, 1, false},
      {"text between records",
       join({data(0, {1}), "junk", kEnd}),
       {K::kRefused},
       2,
       false,
       1,
       false},
      {"no end record", join({data(0, {1})}), {}, 0, false, 1, false},
      {"a Ctrl-Z ends the text", join({data(0, {1})}) + "\x1A" + kEnd, {}, 0, false, 1, false},
      {"beyond 1 Mbyte",
       join({seg(0xF800), data(0xFFF0, {1}), kEnd}),
       {K::kRefused},
       2,
       false,
       0,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HexFileCheck f = check_hex_text(vh.unit().rs, c.text);
    EXPECT_EQ(kinds(f), c.findings);
    // The comparison of kinds above does not end the test when it fails, so an unexpectedly empty
    // list must not be indexed.
    if (!f.findings.empty()) {
      EXPECT_EQ(f.findings[0].line, c.finding_line);
    }
    EXPECT_EQ(f.ended, c.ended);
    EXPECT_EQ(f.data_bytes, c.data_bytes);
    EXPECT_EQ(hex_file_passes(f), c.passes);
  }
}

// Findings of one kind are told once, with the count and the first and last line. The two texts
// differ in what the reading does: a bad checksum lets it go on, a record over 16 bytes does not,
// yet all 300 of those are still counted.
TEST(CheckHexText, LinesAlikeAreOneFindingWithTheirCountAndFirstAndLastLine) {
  VirtualHostScope vh;  // the records are decoded into a unit's run state
  std::vector<std::string> lines;
  for (unsigned i = 0; i < 500; ++i) {
    std::string r = data(i * 16, run_of(16, static_cast<int>(i)));
    if (i % 100 == 7) r.back() = r.back() == '0' ? '1' : '0';  // lines 8, 108, ... 408
    lines.push_back(r);
  }
  lines.insert(lines.begin() + 300, rec(4, 0, {0, 2}));  // line 301
  lines.push_back(kEnd);
  const HexFileCheck f = check_hex_text(vh.unit().rs, join(lines));
  // The size is asserted, not just expected, because the lines below index both entries. The
  // checksum finding comes first as its first line, 8, is before 301.
  ASSERT_EQ(f.findings.size(), 2u);
  EXPECT_EQ(f.findings[0].text(),
            "lines 8 to 409 (5 lines): checksums that do not match the record's bytes (item 5 "
            "does not read them)");
  EXPECT_EQ(f.findings[1].text(),
            "line 301: extended linear address 0002 (type 04) passed over: the data after it is "
            "placed as if it were 0000");

  // Records of 32 bytes: item 5 stops at the first, and the rest are told in one line.
  lines.clear();
  // The addresses reach 300 * 32 = 9600 bytes, well within one segment, so the record length is
  // the one thing wrong with these lines.
  for (unsigned i = 0; i < 300; ++i) lines.push_back(data(i * 32, run_of(32, 0)));
  lines.push_back(kEnd);
  const HexFileCheck big = check_hex_text(vh.unit().rs, join(lines));
  ASSERT_EQ(big.findings.size(), 1u);
  EXPECT_EQ(big.findings[0].text(),
            "lines 1 to 300 (300 lines): records of over 16 data bytes, more than item 5 takes "
            "(message 5)");
}

TEST(CheckHexText, CountsRecordsByTypeAndTheRangeOfTheData) {
  VirtualHostScope vh;  // the records are decoded into a unit's run state
  const HexFileCheck f = check_hex_text(
      vh.unit().rs, join({data(0x100, {1, 2}), seg(0x1000), data(0xFFFF, {3, 4}), kEnd}));
  // Keys are record types: two data records (00), one end record (01) and one segment record (02).
  EXPECT_EQ(f.records_by_type, (std::map<int, unsigned>{{0, 2}, {1, 1}, {2, 1}}));
  // The wrapped byte at 0x10000 is still above 0x100, so the low end stays with the first record,
  // and the high end is 0x1FFFF instead of 0x20000.
  EXPECT_EQ(f.low, 0x100u);
  EXPECT_EQ(f.high, 0x1FFFFu);  // the second record wraps to 0x10000 within its segment
}

// Writes a parameter file into a scratch directory and runs the check on it. The directory is
// declared before the host, so it is made first and removed last.
class ParameterCheck : public ::testing::Test {
 protected:
  CheckReport check(const std::string& parameters) {
    ScratchDir::write("TEST.DAT", std::string(kRequiredSettings) + parameters);
    // The field is zeroed whole and at most size() - 1 characters are copied, so the name stays
    // terminated and nothing of an earlier one is left.
    rs().PARFILE = {};
    std::strncpy(rs().PARFILE.data(), "TEST.DAT", rs().PARFILE.size() - 1);
    return check_parameters(vh_.unit());
  }
  RunState& rs() { return vh_.unit().rs; }
  ScratchDir dir_;
  VirtualHostScope vh_;
};

TEST_F(ParameterCheck, RefusedFileGivesItsLineCodeAndReason) {
  const struct {
    const char* lines;
    int line;
    std::int16_t message;
    const char* what;
  } cases[] = {
      {"99:1\n", 5, 17, "no setting has this code"},
      {"30:0\n", 5, 17, "from 1 to 1000"},
      {"# note\n70:a:\\X\n70:a:\\Y\n", 7, 23, "more often"},
      {"63:100 80\n", 5, 17, "the first below the second"},
      {"62:0  2\n", 5, 17, "one blank"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const CheckReport r = check(c.lines);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.fault.line, c.line);
    EXPECT_NE(r.fault.what.find(c.what), std::string::npos) << r.fault.what;
    EXPECT_EQ(r.status(), 3);
    // The printed report must name the file and line as well, not just the fields of the result.
    EXPECT_NE(format_check(r, rs()).find("TEST.DAT line " + std::to_string(c.line)),
              std::string::npos)
        << format_check(r, rs());
  }
  // Written directly because check() would add the required settings. Code 23 is the one left out;
  // that the message is also number 23 is a coincidence of two separate numberings.
  ScratchDir::write("TEST.DAT", "20:9600\n21:0\n22:1\n");
  rs().PARFILE = {};
  std::strncpy(rs().PARFILE.data(), "TEST.DAT", rs().PARFILE.size() - 1);
  const CheckReport missing = check_parameters(vh_.unit());
  EXPECT_EQ(missing.message, 23);
  EXPECT_NE(missing.fault.what.find("required code 23"), std::string::npos);
}

// The data lies at 000-00F and 1F0-1FF, and the area 0 to 200 is sent as one block whose exclusive
// end is 0x200. The last data byte, 0x1FF, is thus just inside, and the status is clean.
TEST_F(ParameterCheck, CleanFileUsesEveryDataByte) {
  ScratchDir::write("A.HEX", join({data(0, run_of(16, 0)), data(0x1F0, run_of(16, 0)), kEnd}));
  const CheckReport r = check("60:A\n62:0 1\n63:0 200\n");
  EXPECT_EQ(r.status(), kCheckClean) << format_check(r, rs());
  ASSERT_EQ(r.areas.size(), 2u);
  EXPECT_EQ(r.areas[1].blocks, 1u);
  EXPECT_EQ(r.areas[1].sent_end, 0x200u);
  EXPECT_FALSE(r.write_data_exists);
  EXPECT_NE(format_check(r, rs()).find("Every data byte is used."), std::string::npos);
}

// Each row breaks one condition of the clean case. In the second the area runs to 0x200 but the
// file holds 0x180 bytes, so 180-1FF is past its end; in the third the area FFF00 to 100100 leaves
// the image at 100000.
TEST_F(ParameterCheck, FindsWhatAWriterRunWouldNotWriteOrWouldSendAsErased) {
  const struct {
    const char* name;
    const char* lines;
    std::size_t write_data_size;  // 0: no Write-Data file
    const char* finding;
  } cases[] = {
      {"data beyond the blocks of the write area", "60:A\n61:1\n63:0 100\n", 0,
       "001F0-001FF (16 bytes) lies outside every write area"},
      {"area past a short Write-Data file", "60:A\n63:0 200\n", 0x180,
       "entry 1 sends 000180-0001FF past the end of the Write-Data file"},
      {"area past the 1-Mbyte image", "60:A\n63:0 200\n63:FFF00 100100\n", 0,
       "entry 2 sends 100000-1000FF"},
      {"missing HEX file", "60:A\n60:B\n63:0 200\n", 0, "B.HEX: cannot be opened"},
      {"no write or erase area", "60:A\n", 0, "message 42"},
  };
  // Shared by all rows. B.HEX is never written, which is what the missing-file row relies on.
  ScratchDir::write("A.HEX", join({data(0, run_of(16, 0)), data(0x1F0, run_of(16, 0)), kEnd}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file made for one row would outlive it. With 0x180 bytes still there, the next row would
    // find its second area past the end from FFF00 on instead of from 100000.
    std::filesystem::remove("CHAR");
    if (c.write_data_size != 0) ScratchDir::write("CHAR", std::string(c.write_data_size, '\xFF'));
    const CheckReport r = check(c.lines);
    EXPECT_EQ(r.status(), kCheckFindings);
    // A search and not a full comparison, as a row can have further findings: without a write
    // area, the data of A.HEX is also outside every area.
    EXPECT_NE(format_check(r, rs()).find(c.finding), std::string::npos) << format_check(r, rs());
  }
}

TEST_F(ParameterCheck, PrecheckNamesWhatFailsAndLeavesAMissingFileToItemFive) {
  ScratchDir::write("A.HEX", join({data(0, {1}), rec(4, 0, {0, 1}), data(0, {2}), kEnd}));
  ScratchDir::write("C.HEX", join({data(0, {1}), kEnd}));
  // This call is what loads the list of HEX files into the run state, from which the precheck then
  // takes it.
  ASSERT_EQ(check("60:A\n60:B\n60:C\n").message, 0);
  // An arbitrary value other than 0, the segment a HEX file starts in, so a precheck that failed
  // to put it back would be noticed.
  rs().pa = 0x1234;
  const HexPrecheck failing = precheck_hex_files(rs());
  EXPECT_EQ(rs().pa, 0x1234);  // the decoder's state is item 5's own
  EXPECT_FALSE(failing.passes());
  const std::vector<std::string> told = failing.findings();
  // One finding for three files: A has the passed-over address, B is missing without being told
  // here, and C has nothing to tell.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("A.HEX line 2: extended linear address 0001 (type 04) passed over"),
            std::string::npos)
      << told[0];

  ASSERT_EQ(check("60:B\n60:C\n").message, 0);
  const HexPrecheck missing = precheck_hex_files(rs());
  EXPECT_TRUE(missing.passes());  // item 5 tells it with message 4
  // The missing file still has its entry, although it does not make the precheck fail.
  EXPECT_EQ(missing.files.size(), 2u);
}

}  // namespace
}  // namespace tuflash
