// The host options end to end against the simulated T/U on a pseudo-terminal: --progress
// reaches the run's total, --trace holds exactly the bytes that the T/U got and sent, and
// without the options the screen is what it always was.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "sim/pty_sim.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"

namespace tuflash::e2e {
namespace {

constexpr const char* kEsc = "\x1b";

class HostOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    ScratchDir::write(dir_.file("TEST.DAT"),
                      "20:115200\n21:0\n22:1\n23:8\n60:NONE\n62:0 2\n63:0 1800\n63:2000 2100\n");
    const Bytes image = run_of(0x3000, 7);
    ScratchDir::write(dir_.file("CHAR"), std::string(image.begin(), image.end()));
    sim::SimConfig config;
    std::string error;
    ASSERT_TRUE(sim_.start(config, &error)) << error;
  }

  // Items 3 and 4 (Enter: the Write-Data file CHAR), then END: the screen. With `pipe`,
  // standard output is a pipe (into cat, onto the terminal).
  std::string write_run(std::vector<std::string> options, bool pipe = false) {
    std::vector<std::string> argv{tuflash_bin(), "--port", sim_.slave_path()};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("TEST.DAT");
    if (pipe) {
      std::string command = "exec";
      for (const std::string& a : argv) command += " '" + a + "'";
      argv = {"/bin/sh", "-c", command + " | cat"};
    }
    PtySession session;
    EXPECT_TRUE(session.start(argv, dir_.path().string()));
    EXPECT_TRUE(session.wait_for("Select Number"));
    session.type("3\n");
    EXPECT_TRUE(session.wait_for_new("Select Number"));
    session.type("4\n");
    EXPECT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
    session.type("\r");
    EXPECT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
    EXPECT_NE(session.text().find("Flash Memory was written successfully."), std::string::npos)
        << session.text();
    session.type(kEsc);
    EXPECT_TRUE(session.wait_for_new("Select Number"));
    session.type("8\n");
    EXPECT_EQ(session.wait_exit(), 0);
    return session.output();
  }

  ScratchDir dir_{ScratchDir::Cwd::kStay};
  sim::PtySim sim_;
};

// The bytes of the trace's lines in one direction, in order.
Bytes traced(const std::string& trace, const std::string& direction) {
  Bytes bytes;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t at = line.find(" " + direction + " ");
    if (at == std::string::npos) continue;
    std::istringstream hex(line.substr(line.find(':', at) + 1));
    for (std::string two; hex >> two;)
      bytes.push_back(static_cast<std::uint8_t>(std::stoul(two, nullptr, 16)));
  }
  return bytes;
}

TEST_F(HostOptions, ProgressReachesTheTotalAndTraceHoldsEveryByte) {
  const std::string screen = write_run({"--progress", "--trace", dir_.file("trace.txt")});
  // Two write entries: 12 blocks of 512 and one of 512.
  EXPECT_NE(screen.find("\rentry 3 of 3 write: 512/512 bytes, run 6656/6656 bytes"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("entry 1 of 3 erase"), std::string::npos);

  const std::string trace = ScratchDir::read(dir_.file("trace.txt"));
  Bytes frames;
  for (const sim::Frame& f : sim_.frames())
    frames.insert(frames.end(), f.bytes.begin(), f.bytes.end());
  EXPECT_EQ(traced(trace, "PC>TU"), frames);
  EXPECT_EQ(sim_.counters().ignored_bytes, 0u);
  EXPECT_EQ(traced(trace, "TU>PC").size(), sim_.counters().bytes_out);
  EXPECT_NE(trace.find("PC>TU data block 000000 512 bytes sum"), std::string::npos) << trace;
  EXPECT_NE(trace.find("TU>PC Write-Completion: 82"), std::string::npos);
  EXPECT_NE(trace.find("TU>PC Full Check-Sum "), std::string::npos);
  EXPECT_NE(trace.find("event line opened, 115200 bit/s 8N1"), std::string::npos);
}

// The report line of a Flash Memory Writer run: its sums are the Check-Sum file's and the
// simulated T/U's.
TEST_F(HostOptions, ReportHoldsTheRunWithTheSumsOfTheCheckSumFileAndTheTu) {
  write_run({"--report", dir_.file("report.jsonl")});
  std::istringstream lines(ScratchDir::read(dir_.file("report.jsonl")));
  std::vector<nlohmann::json> records;
  for (std::string line; std::getline(lines, line);) records.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(records.size(), 1u);
  const nlohmann::json& r = records[0];
  EXPECT_EQ(r["item"], 4);
  EXPECT_EQ(r["outcome"]["message"], 3);
  EXPECT_EQ(r["line"]["speed_bps"], 115200);
  EXPECT_EQ(r["parameter_file"]["name"], "TEST.DAT");
  EXPECT_EQ(r["parameter_file"]["sha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(r["write_data_file"]["name"], "a:\\CHAR");
  ASSERT_EQ(r["entries"].size(), 3u);

  // The transfer-sum frames the T/U got, in order, and the Check-Sum file's records.
  std::vector<std::string> tu_sums;
  for (const sim::Frame& f : sim_.frames()) {
    if (f.kind != 0x84) continue;
    char hex[12];
    std::snprintf(hex, sizeof hex, "%02X%02X%02X%02X", f.bytes[1], f.bytes[2], f.bytes[3],
                  f.bytes[4]);
    tu_sums.push_back(hex);
  }
  const std::string sum_file = ScratchDir::read(dir_.file("TEST.SUM"));
  std::vector<std::string> reported;
  for (const auto& e : r["entries"]) {
    if (e["kind"] != "write") continue;
    reported.push_back(e["transfer_sum"]);
    EXPECT_NE(sum_file.find(":" + e["transfer_sum"].get<std::string>() + "\r\n"), std::string::npos)
        << sum_file;
  }
  EXPECT_EQ(reported, tu_sums);
  char full[12];
  std::snprintf(full, sizeof full, "%08X", sim_.flash_copy().full_sum());
  EXPECT_EQ(r["full_check_sum"]["read"], full);
  EXPECT_NE(sum_file.find(std::string("FULL:") + full), std::string::npos) << sum_file;
  EXPECT_FALSE(r["full_check_sum"].contains("match"));  // no expected sum given
}

// Items 5, 6 and 7 each append their line: the records item 5 read and passed over, the
// Full Check-Sum compared with the expected one.
TEST_F(HostOptions, ReportOfTheImageBuildAndTheFullCheckSumItems) {
  ScratchDir::write(dir_.file("TEST.DAT"),
                    "20:115200\n21:0\n22:1\n23:8\n60:SRC\n70:a:\\IMG.BIN\n72:1FE00000\n");
  ScratchDir::write(dir_.file("SRC.HEX"),
                    join({data(0x100, {1, 2, 3}), rec(4, 0, {0, 1}), data(0x200, {4}), kEnd}));
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", sim_.slave_path(), "--report",
                             dir_.file("report.jsonl"), "TEST.DAT"},
                            dir_.path().string()));
  ASSERT_TRUE(session.wait_for("Select Number"));
  for (const char* keys : {"5\n", "6\n", "7\n"}) {
    session.type(keys);
    if (keys[0] == '5') {
      ASSERT_TRUE(session.wait_for_new("New File-name (Drive#,Full-pass)     :"));
      session.type("\r");
    }
    ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)")) << session.text();
    session.type(kEsc);
    ASSERT_TRUE(session.wait_for_new("Select Number"));
  }
  session.type("8\n");
  EXPECT_EQ(session.wait_exit(), 0);

  std::istringstream lines(ScratchDir::read(dir_.file("report.jsonl")));
  std::vector<nlohmann::json> r;
  for (std::string line; std::getline(lines, line);) r.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0]["item"], 5);
  EXPECT_EQ(r[0]["outcome"]["message"], 45);
  EXPECT_EQ(r[0]["write_data_file"]["name"], "a:\\IMG.BIN");
  const nlohmann::json& hex = r[0]["hex_files"][0];
  EXPECT_EQ(hex["name"], "a:\\SRC.HEX");
  EXPECT_EQ(hex["records_read"], (nlohmann::json{{"00", 2}, {"01", 1}}));
  EXPECT_EQ(hex["records_passed_over"], (nlohmann::json{{"04", 1}}));
  EXPECT_EQ(hex["range"], (nlohmann::json{"00000100", "00000200"}));
  for (int i : {1, 2}) {
    EXPECT_EQ(r[i]["item"], 5 + i);
    EXPECT_EQ(r[i]["full_check_sum"]["read"], "1FE00000");
    EXPECT_EQ(r[i]["full_check_sum"]["expected"], "1FE00000");
    EXPECT_EQ(r[i]["full_check_sum"]["match"], true);
    EXPECT_EQ(r[i]["outcome"]["ok"], true);
  }
}

// A file that cannot be opened: the trace tells it with the OS's reason, and so does the
// report of the run that it ended.
TEST_F(HostOptions, FailedFileOpenIsInTheTraceAndTheReport) {
  PtySession session;
  ASSERT_TRUE(
      session.start({tuflash_bin(), "--port", sim_.slave_path(), "--trace", dir_.file("trace.txt"),
                     "--report", dir_.file("report.jsonl"), "TEST.DAT"},
                    dir_.path().string()));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
  session.type("NONE.BIN\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  const std::string reason = "cannot open NONE.BIN for reading: No such file or directory";
  EXPECT_NE(ScratchDir::read(dir_.file("trace.txt")).find("event " + reason), std::string::npos);
  const auto r = nlohmann::json::parse(ScratchDir::read(dir_.file("report.jsonl")));
  EXPECT_EQ(r["outcome"]["message"], 6);
  EXPECT_EQ(r["outcome"]["os_error"], reason);
}

// The far end goes away inside the block stream: the trace tells the loss with the host's
// line for the operator (device and reason) at the exchange that found it.
TEST_F(HostOptions, LostLineIsInTheTrace) {
  sim::PtySim closing;
  sim::SimConfig config;
  config.close_after_bytes = 2000;
  std::string error;
  ASSERT_TRUE(closing.start(config, &error)) << error;
  PtySession session;
  ASSERT_TRUE(session.start({tuflash_bin(), "--port", closing.slave_path(), "--trace",
                             dir_.file("trace.txt"), "TEST.DAT"},
                            dir_.path().string()));
  ASSERT_TRUE(session.wait_for("Select Number"));
  session.type("3\n");
  ASSERT_TRUE(session.wait_for_new("Select Number"));
  session.type("4\n");
  ASSERT_TRUE(session.wait_for_new("Write File-name (Drive#,Full-pass)   :"));
  session.type("\r");
  ASSERT_TRUE(session.wait_for_new("(Return to Menu with ESC key.)"));
  EXPECT_NE(session.text().find("the serial device went away"), std::string::npos)
      << session.text();
  session.type(std::string(kEsc) + "8\n");
  EXPECT_EQ(session.wait_exit(), 0);
  const std::string trace = ScratchDir::read(dir_.file("trace.txt"));
  EXPECT_NE(trace.find("event line lost"), std::string::npos) << trace;
  EXPECT_NE(trace.find("event tuflash: " + closing.slave_path() + ": the serial device went away"),
            std::string::npos)
      << trace;
}

// A trace or report that cannot be opened stops the run before anything is shown or sent,
// in the menu as in --run.
TEST_F(HostOptions, OutputThatCannotBeOpenedStopsTheRunBeforeItStarts) {
  const std::string missing = dir_.file("missing/out.txt");
  const std::string directory = dir_.path().string();
  const struct {
    std::vector<std::string> options;
    std::string told;
  } cases[] = {
      {{"--report", missing}, "report " + missing + ": No such file or directory"},
      {{"--trace", missing}, "trace " + missing + ": No such file or directory"},
      {{"--run", "3,4", "--report", directory}, "report " + directory + ": Is a directory"},
      {{"--run", "3,4", "--trace", directory}, "trace " + directory + ": Is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.told);
    std::vector<std::string> argv{tuflash_bin(), "--port", sim_.slave_path()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    argv.push_back("TEST.DAT");
    PtySession session;
    ASSERT_TRUE(session.start(argv, dir_.path().string()));
    EXPECT_EQ(session.wait_exit(), 2);
    EXPECT_EQ(session.text(), "tuflash: cannot write the " + c.told + "\r\n");
  }
  EXPECT_EQ(sim_.counters().bytes_in, 0u);
}

// A trace or report write that fails later (a full disk) is told at once; the run goes on
// and ends with a status of its own instead of 0.
TEST_F(HostOptions, OutputWriteThatFailsIsToldAndEndsWithItsOwnStatus) {
  const struct {
    std::string option;
    bool menu;
  } cases[] = {{"--trace", false}, {"--report", false}, {"--trace", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option + (c.menu ? " in the menu" : " in --run"));
    std::filesystem::remove(dir_.file("TEST.SUM"));
    std::vector<std::string> argv{tuflash_bin(), "--port",    sim_.slave_path(),
                                  c.option,      "/dev/full", "TEST.DAT"};
    if (!c.menu) argv.insert(argv.begin() + 1, {"--run", "3,4"});
    PtySession session;
    ASSERT_TRUE(session.start(argv, dir_.path().string()));
    if (c.menu) {
      ASSERT_TRUE(session.wait_for("Select Number"));
      session.type("8\n");
    }
    EXPECT_EQ(session.wait_exit(), 9);
    const std::string told =
        "tuflash: cannot write the " + c.option.substr(2) + " /dev/full: No space left on device";
    EXPECT_NE(session.text().find(told), std::string::npos) << session.text();
    if (!c.menu) {
      EXPECT_NE(ScratchDir::read(dir_.file("TEST.SUM")).find("FULL:"), std::string::npos)
          << "the run itself worked";
    }
  }
}

// On output that is not a terminal: one plain line per entry, nothing drawn in place.
TEST_F(HostOptions, ProgressIntoAPipeIsOneLinePerEntry) {
  const std::string text = strip_sequences(write_run({"--progress"}, true));
  for (const char* line : {"\nentry 1 of 3 erase, run 0/6656 bytes",
                           "\nentry 2 of 3 write: 6144/6144 bytes, run 6144/6656 bytes",
                           "\nentry 3 of 3 write: 512/512 bytes, run 6656/6656 bytes"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
  EXPECT_EQ(text.find("\rentry"), std::string::npos);
}

TEST_F(HostOptions, WithoutProgressTheScreenIsUnchanged) {
  const std::string plain = write_run({});
  EXPECT_EQ(plain.find("entry "), std::string::npos);
  EXPECT_EQ(plain.find("\x1b[K"), std::string::npos);
  // The trace changes nothing on the screen either.
  EXPECT_EQ(write_run({"--trace", dir_.file("trace.txt")}), plain);
}

}  // namespace
}  // namespace tuflash::e2e
