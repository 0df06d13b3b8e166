// The parameter file reader: which files are refused with which message, and what an
// accepted file leaves in the run state. Every file is read twice, once from disk through
// paramtext and once from memory, and both must agree.
#include "settings/paramfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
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

// Builds small files from the four required lines plus the line under test, and compares the
// message, or the fields filled, with what is expected. restart() gives a run state with no
// counts, list entries or ERR from an earlier read; read() then writes TEST.DAT, runs paramtext
// and folds its return value and ERR into one number. The table checks mostly refusals, the later
// tests stored values, the file name and the keyboard. kRequired has to end with a line end,
// because further lines are appended straight to it.
const std::string kRequired = kRequiredSettings;

// `line` brings its own line end. Used to fill a list to its limit and one past it, as with eight
// and nine "60:A" lines.
std::string repeat(const std::string& line, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += line;
  return out;
}

void set_parfile(RunState& rs, const char* name) {
  // Clearing the whole field first leaves nothing of a longer earlier name behind the new
  // terminator. snprintf then keeps at most 12 characters, which "ABCDEFGHI.DA" just fills.
  rs.PARFILE = {};
  std::snprintf(rs.PARFILE.data(), rs.PARFILE.size(), "%s", name);
}

// The run state of a program that has just started and set its defaults.
void restart(RunState& rs, const char* parfile = "TEST.DAT") {
  // The order matters. set_defaults leaves fields such as BAUDRATE, TXDELY and FULLCHKSUM alone,
  // so the whole state is zeroed first; that also empties PARFILE, so the name goes in last.
  rs = RunState{};
  set_defaults(rs);
  set_parfile(rs, parfile);
}

// A fresh program after main has set its defaults, in a directory of its own.
class ParamFile : public ::testing::Test {
 protected:
  // The members below are built before this body runs, so `vh` can already be used here.
  ParamFile() { restart(vh.unit().rs); }
  // Writes TEST.DAT and reads it; the ERR left, or 0 when the file was accepted.
  int read(const std::string& contents) {
    ScratchDir::write("TEST.DAT", contents);
    const std::int16_t r = paramtext(*vh, vh.unit().rs);
    // ERR counts only after a refusal: an accepted read leaves the old value there, so returning
    // ERR unconditionally could report a stale message.
    return r == 0 ? 0 : vh.unit().rs.ERR;
  }

  VirtualHostScope vh;
  ScratchDir dir;
};

struct Case {
  const char* what;
  // A std::string, not a char pointer, so that a case can hold a zero byte; such cases pass their
  // length explicitly.
  std::string file;
  int message;  // 0: accepted
};

TEST_F(ParamFile, RefusesWhatItCannotTakeWithItsMessage) {
  // One character more than a DosPath can hold beside its terminator; substr(1) gives the longest
  // accepted value, 65.
  const std::string long_value(66, 'a');
  // A 23 in the last column is the message for a missing or surplus line, while "23:" inside a
  // file is the data bits code. Message 17 refuses the line itself. Where both apply, 23 wins: the
  // ninth HEX name is also too long, yet the count decides. In the long-line cases at the end, "2"
  // and 255 fillers make 256 characters, which moves the write position back to the second
  // character; "0:9600" then lands there and the line reads "20:9600". Another 255 fillers bring
  // it back once more.
  const std::vector<Case> cases = {
      {"empty file", "", 23},
      {"only line without line end", "20:9600", 23},
      {"only a comment without line end", "#c", 23},
      {"required lines", kRequired, 0},
      {"last line without line end", "20:9600\n21:0\n22:1\n23:8", 0},
      {"CR LF, empty and comment lines first", "\r\n#x\r\n\n20:9600\r\n21:0\r\n22:1\r\n23:8\r\n",
       0},
      {"a trailing comment without line end", kRequired + "#end", 0},
      {"CR inside a value is dropped", "20:96\r00\n21:0\n22:1\n23:8\n", 0},
      {"line of spaces", "   \n" + kRequired, 17},
      {"blank before the code", " 20:9600\n21:0\n22:1\n23:8\n", 17},
      {"one digit", "2:9600\n" + kRequired, 17},
      {"no colon", "209600\n" + kRequired, 17},
      {"letter in the code", "2A:1\n" + kRequired, 17},
      {"empty value", kRequired + "30:\n", 17},
      {"unknown code", kRequired + "24:1\n", 17},
      {"unknown code 00", kRequired + "00:1\n", 17},
      {"code 20 missing", "21:0\n22:1\n23:8\n", 23},
      {"code 23 missing", "20:9600\n21:0\n22:1\n", 23},
      {"required lines among the others", "60:A\n22:1\n30:5\n20:9600\n63:0 1\n23:8\n#\n21:0\n", 0},
      {"second code 20", kRequired + "20:9600\n", 23},
      {"occurrence is tested before blanks", kRequired + "20:1 2\n", 23},
      {"0x1A ends the file",
       "20:9600\n21:0\n22:1\n\x1a"
       "23:8\n",
       23},
      {"nothing after 0x1A is read",
       kRequired + "\x1a"
                   "99:junk\n",
       0},

      {"baud 75", "20:75\n21:0\n22:1\n23:8\n", 0},
      {"baud 115200", "20:115200\n21:0\n22:1\n23:8\n", 0},
      {"baud 74", "20:74\n21:0\n22:1\n23:8\n", 17},
      {"baud 115201", "20:115201\n21:0\n22:1\n23:8\n", 17},
      {"baud after a tab and a plus sign", "20:\t+9600\n21:0\n22:1\n23:8\n", 0},
      {"baud without a digit stays 0", "20:fast\n21:0\n22:1\n23:8\n", 17},
      {"baud beyond 32 bits, 9600 modulo 2^32", "20:4294976896\n21:0\n22:1\n23:8\n", 17},
      {"parity 3", "20:9600\n21:3\n22:1\n23:8\n", 17},
      {"parity -1", "20:9600\n21:-1\n22:1\n23:8\n", 17},
      {"parity without a digit stays none", "20:9600\n21:none\n22:1\n23:8\n", 0},
      {"parity beyond 16 bits, 0 modulo 2^16", "20:9600\n21:65536\n22:1\n23:8\n", 17},
      {"stop bits 1.0", "20:9600\n21:0\n22:1.0\n23:8\n", 0},
      {"stop bits 2", "20:9600\n21:0\n22:2\n23:8\n", 0},
      {"stop bits 15e-1", "20:9600\n21:0\n22:15e-1\n23:8\n", 0},
      {"stop bits 1.25", "20:9600\n21:0\n22:1.25\n23:8\n", 17},
      {"stop bits 3", "20:9600\n21:0\n22:3\n23:8\n", 17},
      {"stop bits inf", "20:9600\n21:0\n22:inf\n23:8\n", 17},
      {"stop bits as a hexadecimal fraction", "20:9600\n21:0\n22:0x1p0\n23:8\n", 17},
      {"stop bits beyond a float", "20:9600\n21:0\n22:1e99\n23:8\n", 17},
      {"stop bits below every float", "20:9600\n21:0\n22:1e-99\n23:8\n", 17},
      {"stop bits rounded to a float", "20:9600\n21:0\n22:1.50000000001\n23:8\n", 0},
      {"data bits 4", "20:9600\n21:0\n22:1\n23:4\n", 17},
      {"data bits 9", "20:9600\n21:0\n22:1\n23:9\n", 17},
      {"data bits beyond 16 bits, 5 modulo 2^16", "20:9600\n21:0\n22:1\n23:65541\n", 17},

      {"TXTIME without a digit keeps 10", kRequired + "30:x\n", 0},
      {"TXTIME 0", kRequired + "30:0\n", 17},
      {"TXTIME 1001", kRequired + "30:1001\n", 17},
      {"TXTIME beyond 16 bits, 1 modulo 2^16", kRequired + "30:65537\n", 17},
      {"TXDELY 0", kRequired + "31:0\n", 17},
      {"time-out 1800000", kRequired + "54:1800000\n", 0},
      {"time-out 1800001", kRequired + "50:1800001\n", 17},
      {"second time-out line", kRequired + "52:5\n52:5\n", 23},

      {"HEX name of 8", kRequired + "60:ABCDEFGH\n", 0},
      {"HEX name of 9", kRequired + "60:ABCDEFGHI\n", 17},
      {"HEX name with a blank", kRequired + "60:A B\n", 17},
      {"eight HEX names", kRequired + repeat("60:A\n", 8), 0},
      {"nine HEX names", kRequired + repeat("60:A\n", 9), 23},
      {"nine HEX names, the ninth too long", kRequired + repeat("60:A\n", 8) + "60:ABCDEFGHI\n",
       23},

      {"sector code 0", kRequired + "61:0\n", 17},
      {"sector code 8", kRequired + "61:8\n", 17},
      {"sector code without a digit", kRequired + "61:x\n", 17},
      {"second sector code", kRequired + "61:1\n61:2\n", 23},
      {"erase with two blanks", kRequired + "62:0  10\n", 17},
      {"erase without blank", kRequired + "62:010\n", 17},
      {"erase with a tab only", kRequired + "62:0\t10\n", 17},
      {"erase with a blank and a tab", kRequired + "62:0 \t10\n", 0},
      {"erase at the limits", kRequired + "62:1FFFFF FFFF\n", 0},
      {"erase start 200000", kRequired + "62:200000 1\n", 17},
      {"erase operand 0", kRequired + "62:0 0\n", 17},
      {"erase operand 10000", kRequired + "62:0 10000\n", 17},
      {"erase start without a digit", kRequired + "62:zz 1\n", 17},
      {"erase beyond 32 bits", kRequired + "62:100000000 1\n", 17},
      {"write from 0 to 1FFFFF", kRequired + "63:0 1FFFFF\n", 0},
      {"write start equal to end", kRequired + "63:100 100\n", 17},
      {"write start above end", kRequired + "63:200 100\n", 17},
      {"write end 200000", kRequired + "63:0 200000\n", 17},
      {"write end negative", kRequired + "63:0 -1\n", 17},
      {"nine write areas", kRequired + repeat("63:0 1\n", 9), 23},

      {"Write-Data name of 65", kRequired + "70:" + long_value.substr(1) + "\n", 0},
      {"Write-Data name of 66", kRequired + "70:" + long_value + "\n", 17},
      {"HEX directory of 66", kRequired + "71:" + long_value + "\n", 17},
      {"Write-Data name with a blank", kRequired + "70:a b\n", 17},
      {"second Write-Data name", kRequired + "70:A\n70:B\n", 23},
      {"check sum FFFFFFFF", kRequired + "72:FFFFFFFF\n", 0},
      {"check sum beyond 32 bits", kRequired + "72:100000000\n", 17},
      {"eight check sums", kRequired + repeat("72:1\n", 8), 0},
      {"nine check sums", kRequired + repeat("72:1\n", 9), 23},
      {"zero byte in a name", kRequired + std::string("70:A\0B\n", 7), 17},
      {"zero byte ends a number", kRequired + std::string("30:5\0x\n", 7), 0},

      // Lines of more than 255 characters: the tail overwrites the line from its second
      // character, and the line is judged by what then stands before the line end.
      {"long comment", "#" + std::string(600, 'x') + "\n" + kRequired, 0},
      {"256 characters leave only the first", kRequired + "60:" + std::string(253, 'A') + "\n", 17},
      {"long line whose tail completes it",
       "2" + std::string(255, 'x') + "0:9600\n21:0\n22:1\n23:8\n", 0},
      {"long line wrapped twice", "2" + std::string(510, 'x') + "0:9600\n21:0\n22:1\n23:8\n", 0},
      {"long last line without line end", kRequired + "3" + std::string(255, 'x') + "0:5", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both passes start from the same state, so neither lines counted nor values stored from disk
    // can change what the pass from memory gives.
    restart(vh.unit().rs);
    EXPECT_EQ(read(c.file), c.message) << "from the file";
    restart(vh.unit().rs);
    const std::int16_t r = paramtext_bytes(*vh, vh.unit().rs, c.file);
    EXPECT_EQ(r == 0 ? 0 : vh.unit().rs.ERR, c.message) << "from memory";
  }
}

TEST_F(ParamFile, AcceptedFileStoresEverySetting) {
  // A value that no read is expected to give, to show below that an accepted file does not touch
  // ERR.
  vh.unit().rs.ERR = 5;
  // The codes stand out of numeric order, and the time settings all differ, so a value stored in
  // the wrong field would show. "60:#B" is a HEX name, since # starts a comment only at the
  // beginning of a line.
  const std::string file =
      "# serial line\r\n"
      "23:8\n"
      "22:1.5\n"
      "21:2\n"
      "20:9600bps\n"
      "\n"
      "30:1\n31:20\n50:51\n51:52\n52:53\n53:54\n54:55\n"
      "60:ABC.HEX\n60:#B\n60:ABCDEFGH\n"
      "63:100 1FF\n"
      "62:0x1000 10\n"
      "61:1\n"
      "63:-0 +1\n"
      "70:b:\\DATA\\IMAGE.BIN\n"
      "71:c:\\hex\\\n"
      "72:12345678\n72:fedcba98\n";
  ASSERT_EQ(read(file), 0);
  EXPECT_EQ(vh.unit().rs.ERR, 5);
  // The number ends at the first character that is not a digit, so "9600bps" gives 9600.
  EXPECT_EQ(vh.unit().rs.BAUDRATE, 9600);
  // The file's parity value is translated, not copied: 2 in the file becomes 3, even parity, in
  // the run state.
  EXPECT_EQ(vh.unit().rs.PARITY, 3);
  EXPECT_EQ(vh.unit().rs.STOPBIT, 1.5f);
  // Stored as data bits minus 5, so 8 becomes 3.
  EXPECT_EQ(vh.unit().rs.BITLENGTH, 3);
  EXPECT_EQ(vh.unit().rs.TXTIME, 1);
  EXPECT_EQ(vh.unit().rs.TXDELY, 20);
  EXPECT_EQ(vh.unit().rs.ACKTIME, 51);
  EXPECT_EQ(vh.unit().rs.ENDTIME, 52);
  EXPECT_EQ(vh.unit().rs.SECTTIME, 53);
  EXPECT_EQ(vh.unit().rs.CLRTIME, 54);
  EXPECT_EQ(vh.unit().rs.CHKTIME, 55);
  // The extension is added even when the name already carries one.
  EXPECT_STREQ(vh.unit().rs.HEXFILE[0].data(), "ABC.HEX.HEX");
  EXPECT_STREQ(vh.unit().rs.HEXFILE[1].data(), "#B.HEX");
  EXPECT_STREQ(vh.unit().rs.HEXFILE[2].data(),
               "ABCDEFGH.HEX");  // 12 characters, the whole field
  EXPECT_STREQ(vh.unit().rs.HEXFILE[3].data(), "");
  EXPECT_STREQ(vh.unit().rs.EDITFILE.data(), "b:\\DATA\\IMAGE.BIN");
  // Code 70 fills both fields, replacing the default path in each.
  EXPECT_STREQ(vh.unit().rs.FILENAME.data(), "b:\\DATA\\IMAGE.BIN");
  EXPECT_STREQ(vh.unit().rs.HEXDRV.data(), "c:\\hex\\");
  // Of two check sum lines the later one stays, though both are counted.
  EXPECT_EQ(vh.unit().rs.FULLCHKSUM, 0xFEDCBA98u);

  ASSERT_EQ(vh.unit().rs.SCW_CNT, 4);
  // Entries keep the order of the file across codes 61, 62 and 63, whose last digit becomes the
  // kind. Addresses and the erase operand are hexadecimal, with or without 0x, so "62:0x1000 10"
  // gives 0x1000 and 0x10. The signed "63:-0 +1" gives 0 and 1.
  const tg_cw expected[] = {{3, 0x100, 0x1FF, 0}, {2, 0x1000, 0x10, 0}, {1, 1, 0, 0}, {3, 0, 1, 0}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(vh.unit().rs.SCW_ADR[i].cw_scw, expected[i].cw_scw);
    EXPECT_EQ(vh.unit().rs.SCW_ADR[i].cw_adr1, expected[i].cw_adr1);
    EXPECT_EQ(vh.unit().rs.SCW_ADR[i].cw_adr2, expected[i].cw_adr2);
  }
  // The entry behind the last one still has kind 0, the end-of-list mark.
  EXPECT_EQ(vh.unit().rs.SCW_ADR[4].cw_scw, 0);

  EXPECT_EQ(code_count(vh.unit().rs, 60), 3);
  EXPECT_EQ(code_count(vh.unit().rs, 63), 2);
  EXPECT_EQ(code_count(vh.unit().rs, 72), 2);
  EXPECT_EQ(code_count(vh.unit().rs, 20), 1);
  EXPECT_EQ(code_count(vh.unit().rs, 40), 0);
}

// A line without digits is accepted and counted, but stores nothing: "72:zz" leaves the 5 of the
// line before it and raises the count to 2. The held value still has to be in range, which is why
// "20:fast" is refused in the table: BAUDRATE holds 0 there.
TEST_F(ParamFile, ValuesWithoutDigitsKeepWhatTheVariableHeld) {
  ASSERT_EQ(read("20:9600\n21:odd\n22:1\n23:8\n30:none\n72:5\n72:zz\n"), 0);
  EXPECT_EQ(vh.unit().rs.PARITY, 0);
  EXPECT_EQ(vh.unit().rs.TXTIME, 10);
  EXPECT_EQ(vh.unit().rs.FULLCHKSUM, 5u);
  EXPECT_EQ(code_count(vh.unit().rs, 72), 2);
}

TEST_F(ParamFile, FullListOfSeventeenEntries) {
  // 1 + 8 + 8 entries fill all of SCW_ADR. No kind 0 entry is left to end the list, so code
  // walking it also has to stop at SCW_CNT.
  ASSERT_EQ(read(kRequired + "61:2\n" + repeat("62:0 1\n", 8) + repeat("63:0 1\n", 8)), 0);
  EXPECT_EQ(vh.unit().rs.SCW_CNT, 17);
  EXPECT_EQ(vh.unit().rs.SCW_ADR[0].cw_scw, 1);
  EXPECT_EQ(vh.unit().rs.SCW_ADR[0].cw_adr1, 2);
  // Index 0 is the sector code, 1 to 8 are the erases and 9 to 16 the writes, so this is the last
  // erase.
  EXPECT_EQ(vh.unit().rs.SCW_ADR[8].cw_scw, 2);
  EXPECT_EQ(vh.unit().rs.SCW_ADR[16].cw_scw, 3);
}

TEST_F(ParamFile, NameIsFormedFromTheFirstNineCharacters) {
  // With this file present, a reader that merely cut "ABCDEFGHI.DA" to eight characters would find
  // it and accept. The '.' has to be among the first nine characters, as it is, in ninth place, in
  // "ABCDEFGH.XYZ".
  ScratchDir::write("ABCDEFGH.DAT", kRequired);
  ScratchDir::write("TEST.DAT", kRequired);
  const struct {
    const char* parfile;
    int message;
  } cases[] = {
      {"", 16},
      {"TEST", 16},
      {"ABCDEFGHI.DA", 16},  // nine characters before the '.'
      {"TEST.X", 0},
      {"test.x", 0},  // test.DAT finds TEST.DAT
      {"ABCDEFGH.XYZ", 0},
      {"a:TEST.SUM", 0},
      {"MISSING.DAT", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parfile);
    restart(vh.unit().rs, c.parfile);
    // paramtext is called directly because read() would hide its return value, which is checked on
    // its own below.
    const std::int16_t r = paramtext(*vh, vh.unit().rs);
    EXPECT_EQ(r == 0 ? 0 : vh.unit().rs.ERR, c.message);
    EXPECT_EQ(r, c.message == 0 ? 0 : -1);
  }
}

TEST_F(ParamFile, ReadErrorRefusesTheFile) {
  // A directory opens for reading here, and the first read fails.
  ASSERT_TRUE(std::filesystem::create_directory("TEST.DAT"));
  // read() cannot be used here, as it would try to write a file over the directory.
  EXPECT_EQ(paramtext(*vh, vh.unit().rs), -1);
  EXPECT_EQ(vh.unit().rs.ERR, 16);
}

TEST_F(ParamFile, EscapeCancelsAndOtherKeysAreDropped) {
  vh->press('a');
  ASSERT_EQ(read(kRequired), 0);
  // The waiting 'a' was taken from the keyboard, not left for whoever reads keys next.
  EXPECT_FALSE(vh->kbhit());

  vh->press(27);
  // The run state still holds the previous read here. ESC is met before the first line, so that
  // read does not matter.
  EXPECT_EQ(read(kRequired), 36);

  // One key per line: the ESC behind the 'x' is met before the second line.
  restart(vh.unit().rs);
  vh->press('x');
  vh->press(27);
  // The file has one line, so the ESC is taken before the read that would find the end; without it
  // the missing settings would give 23.
  EXPECT_EQ(read("#\n"), 36);
}

}  // namespace
}  // namespace tuflash
