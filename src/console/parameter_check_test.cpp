// The pre-flight check: what it finds in HEX files, parameter files and areas, and the
// status it ends with.
#include "console/parameter_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/startup.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "testing/virtual_host.h"

namespace tuflash {
namespace {

// Runs the pre-flight check on small made-up inputs and compares findings, counts and status. The
// HEX tests pass a text straight to check_hex_text and reduce its findings to their kinds, keeping
// order and repeats, so a finding too many or out of order fails as well. The parameter tests go
// through a fixture that writes a parameter file, names it with take_parfile and calls
// check_parameters; they then look at the report and at the text format_check makes of it.
std::vector<HexFinding::Kind> kinds(const HexFileCheck& f) {
  std::vector<HexFinding::Kind> k;
  for (const HexFinding& h : f.findings) k.push_back(h.kind);
  return k;
}

TEST(CheckHexText, FindsWhatItemFivePassesOverRefusesOrReadsWithoutChecking) {
  using K = HexFinding::Kind;
  std::string bad_sum = data(0x10, {1, 2, 3});
  // The last character belongs to the checksum. '0' becomes '1' and any other digit becomes '0',
  // so the digit is sure to change whatever sum the record had.
  bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
  const struct {
    const char* name;
    std::string text;
    std::vector<K> findings;
    int finding_line;  // of the first finding
    bool ended;
    // Bytes counted until reading stops. A refused record stops it: the 32-byte record adds
    // nothing to the 1 byte before it, and ended stays false. A bad checksum is only reported, so
    // its 3 bytes count and the end record is still reached.
    std::uint32_t data_bytes;
  } cases[] = {
      {"clean", join({seg(0x1000), data(0, run_of(16, 0)), kEnd}), {}, 0, true, 16},
      {"linear address 0000 is harmless",
       join({rec(4, 0, {0, 0}), data(0, {1}), kEnd}),
       {},
       0,
       true,
       1},
      {"linear address 0001",
       join({data(0, {1}), rec(4, 0, {0, 1}), data(0, {2}), kEnd}),
       {K::kPassedOver},
       2,
       true,
       2},
      {"start addresses carry no data",
       join({data(0, {1}), rec(3, 0, {0, 0, 1, 0}), rec(5, 0, {0, 0, 1, 0}), kEnd}),
       {K::kIgnored, K::kIgnored},
       2,
       true,
       1},
      {"32-byte record",
       join({data(0, {1}), data(0x10, run_of(32, 0)), kEnd}),
       {K::kRefused},
       2,
       false,
       1},
      {"bad checksum", join({bad_sum, kEnd}), {K::kChecksum}, 1, true, 3},
      {"type 10 read as 00", join({rec(0x10, 0, {7}), kEnd}), {K::kMisreadType}, 1, true, 1},
      {"text between records", join({data(0, {1}), "junk", kEnd}), {K::kRefused}, 2, false, 1},
      {"no end record", join({data(0, {1})}), {}, 0, false, 1},
      {"beyond 1 Mbyte", join({seg(0xF800), data(0xFFF0, {1}), kEnd}), {K::kRefused}, 2, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const HexFileCheck f = check_hex_text(c.text);
    EXPECT_EQ(kinds(f), c.findings);
    // The cases that expect no finding have no element 0 to look at.
    if (!f.findings.empty()) {
      EXPECT_EQ(f.findings[0].line, c.finding_line);
    }
    EXPECT_EQ(f.ended, c.ended);
    EXPECT_EQ(f.data_bytes, c.data_bytes);
  }
}

// Segment 1000 gives the base 0x10000, so offset FFFF makes 0x1FFFF the highest address, while the
// lowest comes from the record at 0x100, ahead of the segment record.
TEST(CheckHexText, CountsRecordsByTypeAndTheRangeOfTheData) {
  const HexFileCheck f =
      check_hex_text(join({data(0x100, {1, 2}), seg(0x1000), data(0xFFFF, {3, 4}), kEnd}));
  EXPECT_EQ(f.records_by_type, (std::map<int, unsigned>{{0, 2}, {1, 1}, {2, 1}}));
  EXPECT_EQ(f.low, 0x100u);
  EXPECT_EQ(f.high, 0x1FFFFu);  // the second record wraps to 0x10000 within its segment
}

class ParameterCheck : public ::testing::Test {
 protected:
  CheckReport check(const std::string& parameters) {
    ScratchDir::write("TEST.DAT", std::string(kRequiredSettings) + parameters);
    take_parfile({"TEST.DAT"});
    return check_parameters();
  }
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
    EXPECT_NE(format_check(r).find("TEST.DAT line " + std::to_string(c.line)), std::string::npos)
        << format_check(r);
  }
  // Written without check(), which would put the required code 23 back in front of these lines.
  ScratchDir::write("TEST.DAT", "20:9600\n21:0\n22:1\n");
  take_parfile({"TEST.DAT"});
  const CheckReport missing = check_parameters();
  EXPECT_EQ(missing.message, 23);
  EXPECT_NE(missing.fault.what.find("required code 23"), std::string::npos);
}

TEST_F(ParameterCheck, CleanFileUsesEveryDataByte) {
  ScratchDir::write("A.HEX", join({data(0, run_of(16, 0)), data(0x1F0, run_of(16, 0)), kEnd}));
  const CheckReport r = check("60:A\n62:0 1\n63:0 200\n");
  EXPECT_EQ(r.status(), kCheckClean) << format_check(r);
  ASSERT_EQ(r.areas.size(), 2u);
  // Entry 1 is the 63 line, after the 62 line. Its single block covers 0 to 0x1FF, and the second
  // HEX record ends exactly on that last byte, so no data is left over.
  EXPECT_EQ(r.areas[1].blocks, 1u);
  EXPECT_EQ(r.areas[1].sent_end, 0x200u);
  EXPECT_FALSE(r.write_data_exists);
  EXPECT_NE(format_check(r).find("Every data byte is used."), std::string::npos);
}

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
  ScratchDir::write("A.HEX", join({data(0, run_of(16, 0)), data(0x1F0, run_of(16, 0)), kEnd}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one directory, so the short CHAR file of the second case would still be
    // there for the third. Removing a file that does not exist is no error.
    std::filesystem::remove("CHAR");
    if (c.write_data_size != 0) ScratchDir::write("CHAR", std::string(c.write_data_size, '\xFF'));
    const CheckReport r = check(c.lines);
    EXPECT_EQ(r.status(), kCheckFindings);
    EXPECT_NE(format_check(r).find(c.finding), std::string::npos) << format_check(r);
  }
}

}  // namespace
}  // namespace tuflash
