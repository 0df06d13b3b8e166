// The real program against a T/U over pseudo-terminals: the simulated T/U served by tusim,
// or a bare pseudo-terminal that never answers. Mode request, Full Check-Sum read and
// comparison, and whole writer runs checked by the screen, the files and the T/U's flash.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

// Kept as a C string so it can be typed alone; to send it together with a selection it must first
// become a `std::string`, as in `std::string(kEsc) + "8\n"`, because two character pointers cannot
// be added.
constexpr const char* kEsc = "\x1b";

// `extra` goes directly behind the last setting, so it must consist of whole lines, each ending in
// "\n"; an empty string leaves just the four settings.
std::string parameters(const std::string& extra) {
  return std::string("20:115200\n21:0\n22:1\n23:8\n") + extra;
}

// A test writes TEST.DAT into `dir` before it calls `start()`, and finishes with `end()`, which
// checks the exit status. The session is used for one run; a test that needs another run with a
// changed parameter file makes its own `PtySession`.
class TuExchange : public ::testing::Test {
 protected:
  // An ASSERT that fails in here returns from this helper only: the test is marked failed but
  // carries on with its next statement.
  void start(const std::string& port) {
    ASSERT_TRUE(session.start({tuflash_bin(), "--port", port, "TEST.DAT"}, dir.path()));
    ASSERT_TRUE(session.wait_for("Select Number"));
  }
  void end() {
    session.type("8\n");
    EXPECT_EQ(session.wait_exit(), 0);
  }
  // Runs a start-menu item that ends at an ESC prompt, expects `shown` on the screen, and
  // goes back to the start menu.
  void run_to_esc_prompt(const char* selection, const char* shown) {
    // `selection` has to bring its own newline. The text is searched once the ESC prompt has
    // appeared, so a message printed ahead of the prompt is already there.
    session.type(selection);
    ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
    EXPECT_NE(session.text().find(shown), std::string::npos) << session.text();
    session.type(kEsc);
    ASSERT_TRUE(session.wait_for_new("Select Number"));
  }
  // Declared before `session`, and so destroyed after it: the session object goes first, while the
  // directory object it was started in still exists.
  ScratchDir dir{ScratchDir::Cwd::kStay};
  PtySession session;
};

TEST_F(TuExchange, ModeRequestWithAckReturnsToTheMenuAtOnce) {
  Tusim sim;
  // An empty path means that tusim did not start; stopping here gives a clearer failure than a
  // program that cannot open its port.
  ASSERT_FALSE(sim.path().empty());
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  start(sim.path());
  session.type("3\n");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  EXPECT_EQ(session.text().find("Cannot receive"), std::string::npos);
  EXPECT_NE(session.output().find('\a'), std::string::npos);  // the bell of the request
  end();
}

TEST_F(TuExchange, ModeRequestTimesOutWithoutAnAnswer) {
  LinePty line;
  ScratchDir::write(dir.file("TEST.DAT"), parameters("50:300\n"));  // about 0.31 s
  start(line.path());
  session.type("3\n");
  ASSERT_TRUE(session.wait_for_new("2. Return to Start screen"));
  EXPECT_NE(session.text().find("Cannot receive Write-Mode ACK."), std::string::npos);
  // Requests went out every 10 ticks meanwhile.
  std::string sent;
  // Collects what the program has sent to the silent line. The loop ends when 100 ms pass with
  // nothing to read, or on an error or end of file.
  char buf[4096];
  for (;;) {
    struct pollfd p {
      line.master(), POLLIN, 0
    };
    if (poll(&p, 1, 100) <= 0) break;
    const ssize_t n = read(line.master(), buf, sizeof buf);
    if (n <= 0) break;
    sent.append(buf, static_cast<std::size_t>(n));
  }
  // A time-out of 300 ticks with a request every 10 ticks makes about 30 requests, so a minimum of
  // 20 leaves room for timing. This check also keeps the next one meaningful, since an empty
  // string would pass it.
  EXPECT_GE(sent.size(), 20u);
  EXPECT_EQ(sent.find_first_not_of('\xD6'), std::string::npos);
  session.type("2\n");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  end();
}

TEST_F(TuExchange, ReadsTheFullCheckSumOfAnErasedFlash) {
  Tusim sim;
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  start(sim.path());
  // The simulated flash holds 0x200000 bytes, and erased bytes read 0xFF: 0x200000 * 0xFF =
  // 0x1FE00000.
  run_to_esc_prompt("7\n",
                    "Full Check-Sum calculation finished successfuly.\r\n"
                    "Full Check-Sum = 1fe00000 H");
  end();
}

TEST_F(TuExchange, ComparesTheFullCheckSumOnlyWhenTheParameterFileGivesIt) {
  Tusim sim;
  ScratchDir::write(dir.file("TEST.DAT"), parameters("72:A5000001\n"));
  start(sim.path());
  // The two values differ here, and the item is still expected to show both and end at the usual
  // ESC prompt.
  run_to_esc_prompt("6\n",
                    "Full Check-Sum of Parameter-File:a5000001 H\r\n"
                    "Calculated value of T/U         :1fe00000 H");
  end();

  // A new run of the program on the same tusim; the first has exited by now, so TEST.DAT can be
  // replaced and the port opened again.
  PtySession second;
  ScratchDir::write(dir.file("TEST.DAT"), parameters(""));
  ASSERT_TRUE(second.start({tuflash_bin(), "--port", sim.path(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(second.wait_for("Select Number"));
  second.type("6\n");
  ASSERT_TRUE(second.wait_for_new("(Return to Menu with ESC key.)"));
  EXPECT_NE(second.text().find("Full Check-Sum not described in Parameter-File."),
            std::string::npos);
  second.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(second.wait_exit(), 0);
}

// HEX text for `data` at `address` (below 1 Mbyte), 16 bytes a record.
std::string hex_file(std::uint32_t address, const std::vector<std::uint8_t>& data) {
  std::ostringstream out;
  // The longest piece formatted here is the segment record: 15 characters, CR and LF, and the
  // terminating NUL, 18 bytes in all.
  char line[64];
  // No 32-bit address shifted right by 16 can give this value, so the first data record is always
  // preceded by a segment record.
  std::uint32_t segment = 0xFFFFFFFF;
  for (std::size_t i = 0; i < data.size(); i += 16) {
    const std::uint32_t a = address + static_cast<std::uint32_t>(i);
    // The segment is looked at only where a record starts, so `address` should be a multiple of
    // 16; otherwise a record could run across a 64-Kbyte boundary.
    if ((a >> 16) != segment) {
      segment = a >> 16;
      // A segment value counts in units of 16 bytes. Address 0x23000 gives segment 2 and value
      // 0x2000, which stands for base 0x20000, and the data record then carries offset 0x3000.
      // Below 1 Mbyte the value is at most 0xF000 and fits the four digits.
      const unsigned seg_value = segment << 12;
      // Byte count 2 plus record type 2 plus both value bytes; the zero address field adds
      // nothing. For 0x2000 the sum is 0x24 and the record ends in DC. The outer mask below turns
      // 0x100 into 00 when the low byte of the sum is zero.
      unsigned sum = 2 + 2 + (seg_value >> 8) + (seg_value & 0xFF);
      std::snprintf(line, sizeof line, ":02000002%04X%02X\r\n", seg_value,
                    (0x100 - (sum & 0xFF)) & 0xFF);
      out << line;
    }
    // The last record is shorter when the size is not a multiple of 16.
    const std::size_t n = std::min<std::size_t>(16, data.size() - i);
    const unsigned offset = a & 0xFFFF;
    unsigned sum = static_cast<unsigned>(n) + (offset >> 8) + (offset & 0xFF);
    std::snprintf(line, sizeof line, ":%02X%04X00", static_cast<unsigned>(n), offset);
    out << line;
    for (std::size_t k = 0; k < n; ++k) {
      std::snprintf(line, sizeof line, "%02X", data[i + k]);
      out << line;
      sum += data[i + k];
    }
    std::snprintf(line, sizeof line, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    out << line;
  }
  out << ":00000001FF\r\n";
  return out.str();
}

// Turns the characters into unsigned bytes, so that values from 0x80 up print as two hex digits
// and add up as positive numbers in `hex_file`.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint32_t seed) {
  const std::string bytes = pattern_bytes(n, seed);
  return {bytes.begin(), bytes.end()};
}

// Puts two HEX files with gaps around them into `dir`: LOW covers 0 to 0x17FF and HIGH covers
// 0x23000 to 0x238FF. These sizes belong to the ranges in `kAreas`; change them together.
class WriterRun : public TuExchange {
 protected:
  void SetUp() override {
    low = pattern(0x1800, 1);
    high = pattern(0x900, 2);
    ScratchDir::write(dir.file("LOW.HEX"), hex_file(0x00000, low));
    ScratchDir::write(dir.file("HIGH.HEX"), hex_file(0x23000, high));
  }
  // Item 5 with the Write-Data file name of the parameter file.
  void make_write_data() {
    // Needs the start menu on the screen and a parameter file that names IMAGE.BIN, since a bare
    // Enter at the prompt takes that name. It returns to the start menu.
    session.type("5\n");
    ASSERT_TRUE(session.wait_for_new("New File-name (Drive#,Full-pass)     :"));
    session.type("\r");
    ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
    ASSERT_NE(session.text().find("Making Write-Data finished successfully.[a:\\IMAGE.BIN]"),
              std::string::npos)
        << session.text();
    session.type(kEsc);
    ASSERT_TRUE(session.wait_for_new("Select Number"));
  }
  std::vector<std::uint8_t> low, high;
};

// The 63 lines end at 1800 and 23900, one past the last data byte of each file, and the same
// numbers appear in the expected Check-Sum file.
constexpr const char* kAreas =
    "60:LOW\n60:HIGH\n70:a:\\IMAGE.BIN\n71:a:\\\n"
    "62:0 2\n63:0 1800\n61:1\n62:23000 1\n63:23000 23900\n";

TEST_F(WriterRun, FlashMemoryWriterWritesTheImageAndTheCheckSumFile) {
  Tusim sim(dir.file("flash.bin"));
  ScratchDir::write(dir.file("TEST.DAT"), parameters(kAreas));
  start(sim.path());
  make_write_data();
  session.type("3\n");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)", Seconds(30)));
  EXPECT_NE(session.text().find("Flash Memory was written successfully.[a:\\IMAGE.BIN]"),
            std::string::npos)
      << session.text();
  session.type(kEsc);
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  end();
  // The dump is read back below, so tusim is stopped first.
  sim.stop();

  const std::string image = ScratchDir::read(dir.file("IMAGE.BIN"));
  // The image is a full 1 Mbyte although the data ends at 0x23900; the flash dump is twice that
  // size.
  ASSERT_EQ(image.size(), 0x100000u);
  EXPECT_EQ(image.substr(0, 0x1800), std::string(low.begin(), low.end()));
  EXPECT_EQ(image.substr(0x23000, 0x900), std::string(high.begin(), high.end()));
  const std::string flash = ScratchDir::read(dir.file("flash.bin"));
  ASSERT_EQ(flash.size(), 0x200000u);
  EXPECT_EQ(flash.substr(0, 0x1800), image.substr(0, 0x1800));
  // The second area is written in 128-byte blocks from 0x23000 up to 0x2390x.
  EXPECT_EQ(flash.substr(0x23000, 0x900), image.substr(0x23000, 0x900));

  // Works out the expected sums from the files themselves. The end addresses are left out of the
  // area sums, while the full sum runs over the entire flash. The casts matter because a plain
  // `char` may be signed, and bytes from 0x80 up would then be subtracted.
  std::uint32_t sum_low = 0, sum_high = 0, full = 0;
  for (std::size_t i = 0; i < 0x1800; ++i) sum_low += static_cast<std::uint8_t>(image[i]);
  for (std::size_t i = 0x23000; i < 0x23900; ++i) sum_high += static_cast<std::uint8_t>(image[i]);
  for (unsigned char c : flash) full += c;
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "00000000-00001800:%08X\r\n00023000-00023900:%08X\r\nFULL:%08X", sum_low, sum_high,
                full);
  std::string sum_file = ScratchDir::read(dir.file("TEST.SUM"));
  // The file ends in one NUL byte, which the conversion from `expected` drops and which is
  // therefore added back.
  EXPECT_EQ(sum_file, std::string(expected) + std::string(1, '\0'));
}

TEST_F(WriterRun, GangWriterNeedsTheExpectedFullCheckSum) {
  Tusim sim;
  ScratchDir::write(dir.file("TEST.DAT"), parameters(kAreas));
  start(sim.path());
  make_write_data();
  session.type("2\n");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)", Seconds(30)));
  EXPECT_NE(session.text().find("Gang Writing now ...[a:\\IMAGE.BIN]"), std::string::npos);
  EXPECT_NE(session.text().find("Full Check-Sum not described in Parameter-File."),
            std::string::npos)
      << session.text();
  session.type(kEsc);
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  end();

  // Only the 72 line is new in this run. IMAGE.BIN from the first run is still in `dir`, so item 5
  // is not repeated.
  PtySession second;
  ScratchDir::write(dir.file("TEST.DAT"), parameters(std::string(kAreas) + "72:12345678\n"));
  ASSERT_TRUE(second.start({tuflash_bin(), "--port", sim.path(), "TEST.DAT"}, dir.path()));
  ASSERT_TRUE(second.wait_for("Select Number"));
  second.type("2\n");
  ASSERT_TRUE(second.wait_for_new("(Return to Menu with ESC key.)", Seconds(30)));
  EXPECT_NE(second.text().find("Flash Memory was written successfully.[a:\\IMAGE.BIN]"),
            std::string::npos)
      << second.text();
  second.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(second.wait_exit(), 0);
}

}  // namespace
}  // namespace tuflash::e2e

namespace tuflash::e2e {
namespace {

// The README's demonstration: the example parameter file against the built-in simulated
// T/U, through item 5, 3, 4 and 6.
class SimOption : public DemoDirTest {};
TEST_F(SimOption, RunsTheExampleAgainstTheBuiltInSimulatedTu) {
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--sim", "DEMO.DAT"}, dir.path()));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("5\n");
  ASSERT_TRUE(session.wait_for_new("New File-name (Drive#,Full-pass)     :"));
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new("Making Write-Data finished successfully.[a:\\DEMO.BIN]"));
  session.type(kEsc);
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("3\n");  // keys typed during the mode request would be read and dropped
  ASSERT_TRUE(session.wait_for_new("Sending Write-Mode request."));
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :")) << session.text();
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new("Flash Memory was written successfully.[a:\\DEMO.BIN]"))
      << session.text();
  session.type(std::string(kEsc) + "6\n");
  // Message 3's own ESC prompt may still be on its way: wait for message 52 itself.
  ASSERT_TRUE(session.wait_for_new("Calculated value of T/U         :"));
  // The wait above is satisfied at the colon; the digits after it may arrive later, so the rest is
  // read before the comparison.
  session.drain();
  EXPECT_NE(session.text().find("Full Check-Sum of Parameter-File:1fcfaf51 H\r\n"
                                "Calculated value of T/U         :1fcfaf51 H"),
            std::string::npos)
      << session.text();
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  // Compares just the 18 characters of the first area's address range, not its sum.
  EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")).substr(0, 28).substr(0, 18),
            "00000000-00001800:");
}

}  // namespace
}  // namespace tuflash::e2e
