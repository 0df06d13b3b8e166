// --run end to end: the real program driven by its command line alone, against the
// simulated T/U (built in, or tusim with its faults), with standard input closed or at its
// end; ESC and Ctrl-C on a terminal; and many units at once, of which some fail.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;

class Run : public DemoDirTest {};

// Ends `args` with the line and the parameter file: the built-in simulated T/U when there
// are no faults, else a tusim with them, kept in `tu`.
::testing::AssertionResult add_line(std::vector<std::string>& args,
                                    const std::vector<std::string>& faults,
                                    std::unique_ptr<Tusim>& tu) {
  if (faults.empty()) {
    args.push_back("--sim");
  } else {
    tu = std::make_unique<Tusim>("", faults);
    if (!tu->started()) return ::testing::AssertionFailure() << "tusim did not start";
    args.insert(args.end(), {"--port", tu->path()});
  }
  args.push_back("DEMO.DAT");
  return ::testing::AssertionSuccess();
}

// Every item from the command line: its status, its screens and what standard error says.
TEST_F(Run, EachItemSucceedsOrFailsWithItsStatus) {
  const struct {
    const char* name;
    std::string items;
    std::vector<std::string> faults;  // empty: the built-in simulated T/U
    std::string settings;             // added to DEMO.DAT
    int status;
    const char* screen;  // the last success message, or the failure's
    const char* err;     // on standard error ("" none)
  } cases[] = {
      {"all", "5,3,4,7,6,2", {}, "", 0, "Flash Memory was written successfully.", ""},
      {"item 1 for ACKTIME", "1", {}, "50:200\n", 0, "Sending Write-Mode request.", ""},
      {"no ACK", "3", {"--silent"}, "50:50\n", 7, "", "item 3 failed: message 18"},
      {"write error", "5,3,4", {"--reply", "83:3:8301"}, "", 7, "", "item 4 failed: message 8"},
      {"sum differs",
       "5,3,4,6",
       {},
       "72:12345678\n",
       7,
       "Full Check-Sum comparison finished.",
       "item 6 failed: message 52 (Full Check-Sum 1FCFAF51 of the T/U, 12345678 expected)"},
      {"cut sum", "7", {"--cut", "86:0:3"}, "54:100\n", 7, "", "item 7 failed"},
      {"no Write-Data file", "2", {}, "", 7, "", "item 2 failed: message 6"},
      // The Gang Writer shows message 3 whatever sum the T/U returns; the run does not.
      {"gang sum differs",
       "5,3,2",
       {},
       "72:12345678\n",
       7,
       "Flash Memory was written successfully.",
       "item 2 failed: message 3 (Full Check-Sum 1FCFAF51 of the T/U, 12345678 expected)"},
      // Every request answered 50 ticks late: the ACKs after the first one are let go by
      // before item 4, whose exchanges would otherwise take one for a reply.
      {"late T/U", "5,3,4", {"--delay", "50"}, "", 0, "Flash Memory was written successfully.", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_settings(c.settings);
    fs::remove(dir.file("DEMO.BIN"));
    std::unique_ptr<Tusim> tu;
    std::vector<std::string> args{"--run", c.items, "--report", "run.jsonl"};
    ASSERT_TRUE(add_line(args, c.faults, tu));
    const Outcome got = run_tuflash(args, dir.path());
    EXPECT_EQ(got.status, c.status) << got.err;
    EXPECT_NE(got.out.find(c.screen), std::string::npos) << got.out;
    if (*c.err == '\0') {
      EXPECT_EQ(got.err, "");
    } else {
      EXPECT_NE(got.err.find(c.err), std::string::npos) << got.err;
    }
    // Nothing waits at a prompt: the menu never shows, and the report's last line is the run.
    EXPECT_EQ(got.out.find("Select Number"), std::string::npos);
    const std::string report = ScratchDir::read(dir.file("run.jsonl"));
    const std::string last = report.substr(report.rfind('{'));
    EXPECT_NE(last.find("\"run\":\"" + c.items + "\""), std::string::npos) << last;
    EXPECT_NE(last.find("\"status\":" + std::to_string(c.status)), std::string::npos) << last;
  }
}

TEST_F(Run, WritesTheCheckSumFileWithStandardInputAtItsEnd) {
  const Outcome got = run_tuflash({"--sim", "--run", "5,3,4", "DEMO.DAT"}, dir.path(),
                                  {.in = RunOptions::Stdin::kEmpty});
  EXPECT_EQ(got.status, 0) << got.err;
  EXPECT_EQ(ScratchDir::read(dir.file("DEMO.SUM")), kDemoSum);
}

// A line that goes away ends the item at once, with the default time-outs, and the host's
// line (device and reason) stands above the item's message on the screen and above the
// item's line on standard error; a line that stops taking bytes ends the item at its
// time-out (short here), as at the menu. Standard input is closed, so no key can help.
struct LineFault {
  const char* name;
  std::vector<std::string> faults;
  std::string items;
  std::string settings;  // DEMO.DAT's write area, then the lines added to it
  int failed_item;
  const char* message;  // the first line of the message that ends the item ("": none)
  bool lost;
};

const LineFault kLineFaults[] = {
    {"lost during item 1", {"--drop-after", "1"}, "1", "0 1800\n", 1, "", true},
    {"lost during item 3",
     {"--close-after", "1"},
     "3",
     "0 1800\n",
     3,
     "Cannot receive Write-Mode ACK.",
     true},
    {"lost inside a block",
     {"--close-after", "700"},
     "3,4",
     "0 1800\n",
     4,
     "Cannot receive Write-Completion.",
     true},
    {"lost at the Full Check-Sum",
     {"--drop-after", "1"},
     "7",
     "0 1800\n",
     7,
     "Cannot receive Full Check-Sum indication.",
     true},
    // An area far larger than the line's buffers: the stream waits for room.
    {"not reading inside a block",
     {"--stall-after", "100"},
     "3,4",
     "0 FFFFF\n51:300\n",
     4,
     "Cannot receive Write-Completion.",
     false},
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(Run, ALostOrStalledLineEndsTheItemWithTheHostsLine) {
  ASSERT_EQ(run_tuflash({"--sim", "--run", "5", "DEMO.DAT"}, dir.path()).status, 0);
  for (const LineFault& f : kLineFaults) {
    SCOPED_TRACE(f.name);
    set_area(f.settings);
    Tusim tu("", f.faults);
    ASSERT_TRUE(tu.started());
    const auto start = std::chrono::steady_clock::now();
    const Outcome got =
        run_tuflash({"--port", tu.path(), "--run", f.items, "DEMO.DAT"}, dir.path());
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(got.status, 7) << got.out << got.err;
    const std::string item_line = "tuflash: item " + std::to_string(f.failed_item) + " failed";
    const std::string host_line = "tuflash: " + tu.path() + ": the serial device went away (";
    if (f.lost) {
      // The screen: the host's line, then the message (item 1 has none: the line ends it).
      // A block that the line took only in part when it went away is cut, and the line
      // that says so stands between them; whether it was cut depends on how much of the
      // block the device held at the moment it went away.
      const std::size_t at = got.out.find(host_line);
      ASSERT_NE(at, std::string::npos) << got.out;
      const std::size_t end = got.out.find(")\n", at);
      ASSERT_NE(end, std::string::npos) << got.out;
      std::string below = got.out.substr(end + 2);
      // A line lost inside a frame adds the host's word on the part frame the T/U holds.
      if (below.rfind("tuflash: the T/U holds part of ", 0) == 0)
        below.erase(0, below.find('\n') + 1);
      EXPECT_EQ(*f.message == '\0' ? below : below.substr(0, below.find('\n')), f.message)
          << got.out;
      EXPECT_EQ(got.err.rfind(host_line, 0), 0u) << got.err;
      EXPECT_EQ(got.err.find(item_line), got.err.find('\n') + 1) << got.err;
    } else {
      EXPECT_EQ(got.out.find("went away"), std::string::npos) << got.out;
      EXPECT_NE(got.out.find(f.message), std::string::npos) << got.out;
      EXPECT_EQ(got.err.rfind(item_line, 0), 0u) << got.err;
    }
  }
}

// On a terminal ESC stops the item that runs (8); Ctrl-C typed there, or SIGINT, ends the
// run with 130, also in a pause after an erase that looks at no key (here half an hour).
// The last screen asks for nothing: no prompt stands there for an answer nobody gives.
TEST_F(Run, EscAndCtrlCStopTheRunWithStatusesOfTheirOwn) {
  enum How { kEsc, kCtrlC, kSigint };
  const struct {
    const char* name;
    How how;
    const char* items;
    std::vector<std::string> faults;  // empty: the built-in simulated T/U
    const char* settings;             // added to DEMO.DAT
    const char* wait_for;             // typed or signalled once this shows
    int status;
    const char* err;
    const char* last_screen;
  } cases[] = {
      {"ESC at item 1",
       kEsc,
       "3,1",
       {},
       "",
       "Sending Write-Mode request.",
       8,
       "item 1 stopped: message 21",
       "Sending Write-Mode request."},
      {"ESC at item 3",
       kEsc,
       "3",
       {"--silent"},
       "",
       "Sending Write-Mode request.",
       8,
       "item 3 stopped: message 37",
       "Transaction discontinued during Write-Mode request."},
      {"ESC at item 7",
       kEsc,
       "7",
       {"--reply", "86:0:"},
       "",
       "Calculating Full Check-Sum.",
       8,
       "item 7 stopped: message 39",
       "Transaction discontinued while calculating Check-Sum."},
      {"Ctrl-C at item 1",
       kCtrlC,
       "3,1",
       {},
       "",
       "Sending Write-Mode request.",
       130,
       "item 1 interrupted",
       "Sending Write-Mode request."},
      {"SIGINT at item 1",
       kSigint,
       "3,1",
       {},
       "",
       "Sending Write-Mode request.",
       130,
       "item 1 interrupted",
       "Sending Write-Mode request."},
      {"Ctrl-C in the erase pause",
       kCtrlC,
       "5,3,4",
       {},
       "31:1800000\n",
       "Writing to Flash Memory.",
       130,
       "item 4 interrupted: message 38",
       "Transaction discontinued while writing."},
      {"SIGINT in the erase pause",
       kSigint,
       "5,3,4",
       {},
       "31:1800000\n",
       "Writing to Flash Memory.",
       130,
       "item 4 interrupted: message 38",
       "Transaction discontinued while writing."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    add_settings(c.settings);
    std::unique_ptr<Tusim> tu;
    std::vector<std::string> args{tuflash_bin(), "--run", c.items};
    ASSERT_TRUE(add_line(args, c.faults, tu));
    PtySession session;
    ASSERT_TRUE(session.start(args, dir.path().string()));
    ASSERT_TRUE(session.wait_for(c.wait_for, Seconds(20)));
    session.drain(Seconds(0.3));
    if (c.how == kSigint) {
      ::kill(session.pid(), SIGINT);
    } else {
      session.type(c.how == kEsc ? "\x1b" : "\x03");
    }
    EXPECT_EQ(session.wait_exit(Seconds(5)), c.status);
    const std::string& out = session.output();
    const std::string last = strip_sequences(out.substr(out.rfind("\x1b[2J")));
    EXPECT_NE(last.find(c.last_screen), std::string::npos) << last;
    EXPECT_NE(last.find(c.err), std::string::npos) << last;
    EXPECT_EQ(last.find("ESC key"), std::string::npos) << last;
    EXPECT_EQ(last.find("choose a number"), std::string::npos) << last;
  }
}

// Four units: one answers a data block with a write error, one loses its line in the middle
// of a block; the other two are programmed, each with its own Check-Sum file.
TEST_F(Run, ManyUnitsFailAloneAndKeepTheirOwnFiles) {
  Tusim good1;
  Tusim write_error("", {"--reply", "83:5:8301"});
  Tusim lost("", {"--drop-after", "8"});  // hangs up on the 8th frame, a data block
  Tusim good2;
  for (const Tusim* t : {&good1, &write_error, &lost, &good2}) ASSERT_TRUE(t->started());
  add_settings("51:500\n");
  const auto name = [](const Tusim& t) { return unit_name(t.path()); };
  const Outcome got =
      run_tuflash({"--run", "5,3,4", "--port", good1.path(), "--port", write_error.path(), "--port",
                   lost.path(), "--port", good2.path(), "--report", "units.jsonl", "DEMO.DAT"},
                  dir.path());
  EXPECT_EQ(got.status, 7) << got.out << got.err;
  for (const Tusim* t : {&good1, &good2}) {
    EXPECT_EQ(ScratchDir::read(dir.file(name(*t) + "/DEMO.SUM")), kDemoSum);
  }
  for (const Tusim* t : {&write_error, &lost}) {
    EXPECT_FALSE(fs::exists(dir.file(name(*t) + "/DEMO.SUM")));
    EXPECT_NE(got.err.find(name(*t) + ": item 4 failed"), std::string::npos) << got.err;
  }
  EXPECT_FALSE(fs::exists(dir.file("DEMO.SUM")));  // none beside the parameter file
  // The summary: a row per unit, the good ones with their Full Check-Sum.
  const std::string summary = got.out.substr(got.out.rfind("unit "));
  for (const Tusim* t : {&good1, &good2}) {
    EXPECT_NE(summary.find(name(*t)), std::string::npos);
  }
  EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 5) << summary;
  // Item 5's two lines, then each unit's item 4 and the unit's own line.
  const std::string report = ScratchDir::read(dir.file("units.jsonl"));
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2 + 4 * 2) << report;
  for (const Tusim* t : {&write_error, &lost}) {
    const std::size_t at = report.find("\"directory\":\"" + dir.file(name(*t)) + "\"");
    ASSERT_NE(at, std::string::npos) << report;
    const std::size_t begin = report.rfind('\n', at) + 1;
    const std::string line = report.substr(begin, report.find('\n', at) - begin);
    EXPECT_NE(line.find("\"failed\":{\"item\":4"), std::string::npos) << line;
  }
}

// Four units, one of which loses its line or stops reading in the middle of a block, with
// the default time-outs (ENDTIME short for the one that stops reading): that unit fails at
// once with the host's line in its screen file, the other three are programmed as fast as
// ever, and the run ends with 7.
TEST_F(Run, ALostOrStalledLineFailsItsUnitAloneAndAtOnce) {
  const struct {
    const char* name;
    std::vector<std::string> fault;
    std::string settings;  // as in kLineFaults
    bool lost;
  } cases[] = {
      {"lost", {"--close-after", "700"}, "0 1800\n", true},
      {"not reading", {"--stall-after", "100"}, "0 FFFFF\n51:300\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_area(c.settings);
    fs::remove(dir.file("units.jsonl"));
    Tusim good1;
    Tusim good2;
    Tusim faulty("", c.fault);
    Tusim good3;
    const std::vector<const Tusim*> good{&good1, &good2, &good3};
    const auto name = [](const Tusim& t) { return unit_name(t.path()); };
    for (const Tusim* t : {&good1, &good2, &faulty, &good3}) {
      ASSERT_TRUE(t->started());
      fs::remove_all(dir.file(name(*t)));
    }
    const auto start = std::chrono::steady_clock::now();
    const Outcome got =
        run_tuflash({"--run", "5,3,4", "--port", good1.path(), "--port", good2.path(), "--port",
                     faulty.path(), "--port", good3.path(), "--report", "units.jsonl", "DEMO.DAT"},
                    dir.path());
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(got.status, 7) << got.out << got.err;
    EXPECT_NE(got.err.find("tuflash: " + name(faulty) + ": item 4 failed: message 19"),
              std::string::npos)
        << got.err;
    const std::string screen = ScratchDir::read(dir.file(name(faulty) + "/tuflash.out"));
    const std::string host_line = "tuflash: " + faulty.path() + ": the serial device went away (";
    EXPECT_EQ(screen.find(host_line) != std::string::npos, c.lost) << screen;
    EXPECT_NE(screen.find("tuflash: item 4 failed: message 19"), std::string::npos) << screen;
    EXPECT_FALSE(fs::exists(dir.file(name(faulty) + "/DEMO.SUM")));
    for (const Tusim* t : good) EXPECT_TRUE(fs::exists(dir.file(name(*t) + "/DEMO.SUM")));
    std::istringstream report(ScratchDir::read(dir.file("units.jsonl")));
    int units = 0;
    for (std::string line; std::getline(report, line);) {
      const nlohmann::json unit = nlohmann::json::parse(line);
      if (!unit.contains("unit") || !unit.contains("seconds")) continue;  // the items' lines
      ++units;
      const bool is_faulty = unit["unit"] == name(faulty);
      EXPECT_EQ(unit["result"].get<std::string>().rfind(is_faulty ? "item 4 failed" : "ok", 0), 0u)
          << line;
      EXPECT_LT(unit["seconds"].get<double>(), 5.0) << line;
    }
    EXPECT_EQ(units, 4);
  }
}

// --sim N: N simulated units, all programmed.
TEST_F(Run, SimulatedUnitsAllSucceed) {
  const Outcome got = run_tuflash({"--sim", "3", "--run", "5,3,4,6", "DEMO.DAT"}, dir.path());
  EXPECT_EQ(got.status, 0) << got.out << got.err;
  for (const char* unit : {"sim1", "sim2", "sim3"}) {
    EXPECT_EQ(ScratchDir::read(dir.file(std::string(unit) + "/DEMO.SUM")), kDemoSum);
  }
}

}  // namespace
}  // namespace tuflash::e2e
