// Many units at once, end to end: the parent stopped by a signal or killed outright, the
// units' directories whatever their devices are called, one device named twice, and every
// output the operator asked for, per unit.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A process that has ended (or is left as a zombie for its new parent to reap).
bool gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  const std::size_t paren = line.rfind(')');
  return paren != std::string::npos && line.size() > paren + 2 && line[paren + 2] == 'Z';
}

std::vector<nlohmann::json> report_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ScratchDir::read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class ManyUnits : public DemoDirTest {};

// SIGTERM or SIGHUP to the parent: every worker stops its item, the parent waits for them,
// shows the summary, reports every unit and ends with the signal's status.
TEST_F(ManyUnits, StopSignalsStopEveryWorkerAndTheParentReportsThem) {
  add_settings("50:60000\n");  // item 1 sends its mode requests for a minute
  for (const auto& [sig, status] : {std::pair{SIGTERM, 143}, std::pair{SIGHUP, 129}}) {
    SCOPED_TRACE(sig);
    fs::remove(dir.file("run.jsonl"));
    Tuflash run({"--sim", "3", "--run", "1", "--report", "run.jsonl", "DEMO.DAT"}, dir.path());
    ASSERT_TRUE(within(Seconds(20), [&] { return count_of(run.out(), "item 1\n") == 3; }))
        << run.out();
    const std::vector<pid_t> workers = run.children();
    EXPECT_EQ(workers.size(), 3U);
    ::kill(run.pid(), sig);
    EXPECT_EQ(run.wait(Seconds(5)), status) << run.err();
    for (const pid_t worker : workers) EXPECT_TRUE(gone(worker)) << worker;
    const std::string out = run.out();
    const std::string summary = out.substr(out.rfind("unit "));
    EXPECT_EQ(count_of(summary, "item 1 interrupted: message 21 (Sending Write-Mode request."), 3)
        << summary;
    EXPECT_NE(run.err().find(": every unit was stopped at its item"), std::string::npos);
    int reported = 0;
    for (const nlohmann::json& line : report_lines(dir.file("run.jsonl"))) {
      EXPECT_EQ(line["status"], 130) << line;
      ++reported;
    }
    EXPECT_EQ(reported, 3);
  }
}

// A parent killed outright: each worker stops its item at once, as on Ctrl-C, and saves
// no Check-Sum file.
TEST_F(ManyUnits, AWorkerWhoseParentDiesStopsAndSavesNoCheckSumFile) {
  // At 9600 bit/s the 6-Kbyte write area takes more than 6 s.
  const Tusim slow1("", {"--pace-bps", "9600"});
  const Tusim slow2("", {"--pace-bps", "9600"});
  ASSERT_FALSE(slow1.path().empty());
  ASSERT_FALSE(slow2.path().empty());
  Tuflash run({"--run", "5,3,4", "--port", slow1.path(), "--port", slow2.path(), "DEMO.DAT"},
              dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return count_of(run.out(), "entry 2 of 2") == 2; }))
      << run.out();
  const std::vector<pid_t> workers = run.children();
  ASSERT_EQ(workers.size(), 2U);
  ::kill(run.pid(), SIGKILL);
  EXPECT_EQ(run.wait(Seconds(5)), 128 + SIGKILL);
  for (const std::string& device : {slow1.path(), slow2.path()}) {
    const std::string unit = dir.file("pts_" + device.substr(9));
    EXPECT_TRUE(within(Seconds(5), [&] {
      return ScratchDir::read(unit + "/tuflash.out").find("item 4 interrupted") !=
             std::string::npos;
    })) << ScratchDir::read(unit + "/tuflash.out");
    EXPECT_FALSE(fs::exists(unit + "/DEMO.SUM"));
  }
  for (const pid_t worker : workers) EXPECT_TRUE(within(Seconds(5), [&] { return gone(worker); }));
}

// A worker whose parent ended before it could ask to be told does nothing at all.
TEST_F(ManyUnits, AWorkerStartedByAParentGoneAlreadyDoesNothing) {
  int events[2];
  ASSERT_EQ(::pipe(events), 0);
  ::close(events[0]);  // the parent's end, gone with it
  Tuflash run({"--sim", "--run", "3,4", "--events-fd", "3", "DEMO.DAT"}, dir.path(),
              {.fd3 = events[1]});
  ::close(events[1]);
  EXPECT_EQ(run.wait(Seconds(10)), 130);
  EXPECT_NE(run.err().find("has ended; nothing was done"), std::string::npos) << run.err();
  EXPECT_EQ(run.out(), "");
}

// Devices whose names give one directory, or one outside the working directory, or none:
// each unit gets a name of its own inside it, and the units that work keep their own
// Check-Sum files.
TEST_F(ManyUnits, EachUnitHasADirectoryOfItsOwnInsideTheWorkingDirectory) {
  const Tusim tu1;
  const Tusim tu2;
  ASSERT_FALSE(tu1.path().empty());
  ASSERT_FALSE(tu2.path().empty());
  // The parameter file in work/, the devices' names relative to the directory above it.
  fs::create_directories(dir.path() / "work");
  fs::create_directories(dir.path() / "a");
  for (const char* name : {"DEMO.DAT", "DEMO.HEX"})
    fs::rename(dir.file(name), dir.file(std::string("work/") + name));
  fs::create_symlink(tu1.path(), dir.path() / "a/x");
  fs::create_symlink(tu2.path(), dir.path() / "a_x");
  Tuflash run({"--run", "5,3,4", "--report", "run.jsonl", "--port", "a/x", "--port", "a_x",
               "--port", "..", "--port", "/dev/..", "--port", "/dev/", "work/DEMO.DAT"},
              dir.path());
  EXPECT_EQ(run.wait(), 7) << run.out() << run.err();
  const std::set<std::string> units{"a_x", "a_x-2", "unit", "unit-2", "unit-3"};
  std::set<std::string> expected = units;
  expected.insert({"DEMO.DAT", "DEMO.HEX", "DEMO.BIN"});
  EXPECT_EQ(entries_of(dir.path() / "work"), expected);
  for (const std::string& unit : units) {
    EXPECT_TRUE(fs::exists(dir.path() / "work" / unit / "tuflash.out")) << unit;
  }
  EXPECT_EQ(entries_of(dir.path()),
            (std::set<std::string>{"work", "a", "a_x", "run.out", "run.err", "run.jsonl"}));
  EXPECT_EQ(ScratchDir::read(dir.file("work/a_x/DEMO.SUM")), kDemoSum);
  EXPECT_EQ(ScratchDir::read(dir.file("work/a_x-2/DEMO.SUM")), kDemoSum);
  // The report names each unit with its device and its directory.
  std::set<std::string> reported;
  for (const nlohmann::json& line : report_lines(dir.file("run.jsonl"))) {
    if (!line.contains("directory")) continue;
    reported.insert(line["unit"]);
    EXPECT_EQ(line["directory"], (dir.path() / "work" / line["unit"]).string());
  }
  EXPECT_EQ(reported, units);
}

// Two --port that name one device are refused before anything is done.
TEST_F(ManyUnits, TwoPortsOfOneDeviceAreRefused) {
  const Tusim tu;
  ASSERT_FALSE(tu.path().empty());
  fs::create_symlink(tu.path(), dir.path() / "link");
  const std::string pts = tu.path().substr(tu.path().rfind('/') + 1);
  const std::pair<std::string, std::string> cases[] = {
      {tu.path(), "link"},
      {tu.path(), "/dev/pts/../pts/" + pts},
      {"nodev", "./nodev"},  // no such file: the same name once resolved
  };
  const std::set<std::string> before = entries_of(dir.path());
  for (const auto& [first, second] : cases) {
    SCOPED_TRACE(second);
    Tuflash run({"--run", "5,3", "--port", first, "--port", second, "DEMO.DAT"}, dir.path());
    EXPECT_EQ(run.wait(Seconds(10)), 2);
    EXPECT_NE(run.err().find("name one device"), std::string::npos) << run.err();
    EXPECT_EQ(run.out(), "");
    std::set<std::string> after = entries_of(dir.path());
    after.erase("run.out");
    after.erase("run.err");
    EXPECT_EQ(after, before);  // no unit directory, no Write-Data file
  }
}

// --trace and --sum-dir per unit, and the parent's report with every unit's item lines.
TEST_F(ManyUnits, EveryOutputIsKeptPerUnitAndTheReportHoldsEveryItem) {
  Tuflash run({"--sim", "2", "--run", "5,3,4,6", "--trace", "logs/line.txt", "--report",
               "run.jsonl", "--sum-dir", "sums", "DEMO.DAT"},
              dir.path());
  ASSERT_EQ(run.wait(), 0) << run.out() << run.err();
  EXPECT_FALSE(fs::exists(dir.file("line.txt")));
  EXPECT_FALSE(fs::exists(dir.file("logs")));
  for (const std::string unit : {"sim1", "sim2"}) {
    EXPECT_NE(ScratchDir::read(dir.file(unit + "/line.txt")).find("PC>TU"), std::string::npos);
    EXPECT_EQ(ScratchDir::read(dir.file("sums/" + unit + "/DEMO.SUM")), kDemoSum);
    EXPECT_FALSE(fs::exists(dir.file(unit + "/DEMO.SUM")));
    EXPECT_FALSE(fs::exists(dir.file(unit + "/trace.txt")));
  }
  // Item 5 once (its line and its run's), then items 4 and 6 and a line per unit.
  std::map<std::string, std::vector<int>> items;
  for (const nlohmann::json& line : report_lines(dir.file("run.jsonl"))) {
    if (!line.contains("unit")) {
      EXPECT_TRUE(!line.contains("item") || line["item"] == 5) << line;
      continue;
    }
    const std::string unit = line["unit"];
    EXPECT_EQ(line["device"], "simulated T/U");
    if (!line.contains("item")) {
      EXPECT_EQ(line["status"], 0);
      items[unit].push_back(0);
      continue;
    }
    items[unit].push_back(line["item"]);
    EXPECT_EQ(line["parameter_file"]["sha256"].get<std::string>().size(), 64U) << line;
    EXPECT_EQ(line["full_check_sum"]["read"], "1FCFAF51") << line;
    EXPECT_EQ(line["full_check_sum"]["expected"], "1FCFAF51") << line;
    if (line["item"] == 4) {
      EXPECT_EQ(line["entries"][1]["transfer_sum"], "00079751") << line;
    }
  }
  const std::vector<int> each{4, 6, 0};
  EXPECT_EQ(items, (std::map<std::string, std::vector<int>>{{"sim1", each}, {"sim2", each}}));
}

// A failure is told with its message text, as a run on one unit tells it, and the summary's
// columns hold with a long device name and a long reason.
TEST_F(ManyUnits, FailuresTellTheirTextAndTheColumnsHold) {
  add_settings("50:50\n");
  const Tusim good;
  const Tusim silent("", {"--silent"});
  ASSERT_FALSE(good.path().empty());
  ASSERT_FALSE(silent.path().empty());
  const std::string long_name = "line-to-the-unit-on-the-left-of-the-bench";
  fs::create_directories(dir.path() / "links");
  fs::create_symlink(good.path(), dir.path() / "links" / long_name);
  Tuflash run(
      {"--run", "5,3,4", "--port", "links/" + long_name, "--port", silent.path(), "DEMO.DAT"},
      dir.path());
  EXPECT_EQ(run.wait(), 7);
  const std::string silent_unit = "pts_" + silent.path().substr(9);
  const std::string failure = "item 3 failed: message 18 (Cannot receive Write-Mode ACK.)";
  EXPECT_NE(run.err().find("tuflash: " + silent_unit + ": " + failure), std::string::npos)
      << run.err();
  const std::string out = run.out();
  std::istringstream summary(out.substr(out.rfind("\nunit ") + 1));
  std::string header;
  std::string first;
  std::string second;
  std::getline(summary, header);
  std::getline(summary, first);
  std::getline(summary, second);
  const std::size_t sum_column = header.find("Full Check-Sum");
  const std::size_t result_column = header.find("result");
  ASSERT_NE(result_column, std::string::npos) << header;
  EXPECT_EQ(first.find("links_" + long_name), 0U) << first;
  EXPECT_EQ(first.substr(sum_column, 8), "1FCFAF51") << first;
  EXPECT_EQ(first.substr(result_column), "ok") << first;
  EXPECT_EQ(second.find(silent_unit), 0U) << second;
  EXPECT_EQ(second.substr(sum_column, 1), "-") << second;
  EXPECT_EQ(second.substr(result_column), failure) << second;
}

}  // namespace
}  // namespace tuflash::e2e
