// The station end to end: slots on tusims behind links (as /dev/serial/by-id names are),
// driven through standard input as a script drives it (a line is Enter, the end is ESC):
// cycles with a write error and an adapter unplugged and plugged in again, the counts
// kept across a restart, the pinned job, --auto with the T/U switched off and on, --limit,
// and the endings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "e2e_util.h"
#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tuflash --station started in `cwd`, its standard input a pipe (each enter() a line),
// its outputs in run.out and run.err there; killed when this goes while it runs.
class StationRun {
 public:
  StationRun(const std::vector<std::string>& args, const fs::path& cwd)
      : out_((cwd / "run.out").string()), err_((cwd / "run.err").string()) {
    fs::remove(out_);  // nothing of an earlier run is read as this one's
    fs::remove(err_);
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::chdir(cwd.c_str()) != 0) ::_exit(120);
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
      if (out < 0 || err < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) ::_exit(121);
      // The pipe may be descriptor 0 already (a test run with its input closed): dup2 then
      // leaves it to close on exec.
      if ((in[0] == 0 ? ::fcntl(0, F_SETFD, 0) : ::dup2(in[0], 0)) < 0) ::_exit(122);
      std::vector<std::string> all{tuflash_bin()};
      all.insert(all.end(), args.begin(), args.end());
      std::vector<char*> argv;
      for (std::string& a : all) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    in_ = in[1];
  }
  ~StationRun() {
    end_input();
    if (status_ == -1 && pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;
  void enter() { (void)!::write(in_, "\n", 1); }
  void end_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return ScratchDir::read(out_); }
  std::string err() const { return ScratchDir::read(err_); }
  int wait(Seconds timeout = Seconds(30)) {
    within(timeout, [&] {
      int wstatus = 0;
      if (::waitpid(pid_, &wstatus, WNOHANG) == pid_) {
        status_ = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      }
      return status_ != -1;
    });
    return status_;
  }

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  int in_ = -1;
  int status_ = -1;
};

std::vector<nlohmann::json> report_lines(const std::string& path) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ScratchDir::read(path));
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class Station : public DemoDirTest {
 protected:
  void SetUp() override {
    DemoDirTest::SetUp();
    ASSERT_EQ(run_tuflash({"--run", "5", "DEMO.DAT"}, dir.path()).status, 0);  // DEMO.BIN
    fs::create_directory(dir.file("by-id"));
  }
  // The counts the station file holds ("null" before it exists).
  nlohmann::json counts() const {
    const std::string text = ScratchDir::read(dir.file("DEMO.station.json"));
    return text.empty() ? nlohmann::json() : nlohmann::json::parse(text);
  }
  long units_ended() const {
    const nlohmann::json c = counts();
    return c.is_null() ? 0 : c["passed"].get<long>() + c["failed"].get<long>();
  }
  // A tusim behind the link by-id/NAME.
  std::unique_ptr<Tusim> plug_in(const std::string& name, std::vector<std::string> faults = {}) {
    auto sim = std::make_unique<Tusim>("", std::move(faults));
    fs::remove(dir.file("by-id/" + name));
    fs::create_symlink(sim->path(), dir.file("by-id/" + name));
    return sim;
  }
  void unplug(std::unique_ptr<Tusim>& sim, const std::string& name) {
    sim->stop();
    sim.reset();
    fs::remove(dir.file("by-id/" + name));
  }
};

// Four slots over three cycles: slot B's T/U answers every data block's transfer with a
// write error, slot D's adapter is unplugged after the first cycle and plugged in again
// while the second runs. D waits for its device without holding the others up, then
// takes its unit of the second cycle; B, failing three in a row, needs attention. The
// counts, every unit's directory and the report say so.
TEST_F(Station, FourSlotsThreeCyclesWithAWriteErrorAndAnAdapterUnpluggedAndBack) {
  std::unique_ptr<Tusim> a = plug_in("A");
  std::unique_ptr<Tusim> b = plug_in("B", {"--reply", "83:0:8301"});
  std::unique_ptr<Tusim> c = plug_in("C");
  std::unique_ptr<Tusim> d = plug_in("D");
  StationRun run({"--station", "--port", "by-id/A", "--port", "by-id/B", "--port", "by-id/C",
                  "--port", "by-id/D", "--report", "run.jsonl", "DEMO.DAT"},
                 dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 4; })) << run.out() << run.err();
  ASSERT_TRUE(within(Seconds(5), [&] {
    return run.out().find("Enter: next cycle") != std::string::npos;
  })) << run.out();

  unplug(d, "D");
  run.enter();
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 7; })) << run.out();
  EXPECT_TRUE(within(Seconds(5), [&] {
    return run.out().find("waiting for " + dir.file("by-id/D")) != std::string::npos;
  })) << run.out();
  d = plug_in("D");
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 8; })) << run.out();
  run.enter();
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 12; })) << run.out();
  run.end_input();  // ESC
  EXPECT_EQ(run.wait(), 0) << run.err();

  nlohmann::json kept = counts();
  EXPECT_EQ(kept["passed"], 9);
  EXPECT_EQ(kept["failed"], 3);
  for (const char* slot : {"by-id_A", "by-id_C", "by-id_D"}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(kept["slots"][slot]["passed"], 3);
    EXPECT_EQ(kept["slots"][slot]["units"], 3);
    for (const char* unit : {"000001", "000002", "000003"}) {
      const fs::path unit_dir = dir.path() / slot / unit;
      EXPECT_EQ(ScratchDir::read((unit_dir / "DEMO.SUM").string()), kDemoSum) << unit_dir;
      EXPECT_TRUE(fs::exists(unit_dir / "tuflash.out")) << unit_dir;
    }
    EXPECT_FALSE(fs::exists(dir.path() / slot / "000004"));
  }
  EXPECT_EQ(kept["slots"]["by-id_B"]["failed"], 3);
  EXPECT_TRUE(fs::exists(dir.path() / "by-id_B" / "000003" / "tuflash.out"));

  const std::string out = run.out();
  EXPECT_NE(out.find("by-id_B needs attention: 3 failed units in a row"), std::string::npos) << out;
  EXPECT_NE(out.find("NEEDS ATTENTION"), std::string::npos);
  EXPECT_NE(out.find("passed 9 failed 3 yield 75.0 % (ESC)"), std::string::npos) << out;

  int units = 0;
  bool ended = false;
  for (nlohmann::json& line : report_lines(dir.file("run.jsonl"))) {
    // A directory named in the report is there (a slot that took no unit names none).
    if (line.contains("directory")) {
      EXPECT_TRUE(fs::is_directory(line["directory"].get<std::string>())) << line;
    }
    if (line.value("station", "") == "end") {
      ended = true;
      EXPECT_EQ(line["passed"], 9);
      EXPECT_EQ(line["cycles"], 3);
      continue;
    }
    if (line.value("station", "") != "unit") continue;
    ++units;
    const bool b_slot = line["slot"] == "by-id_B";
    EXPECT_EQ(line["result"], b_slot ? "fail" : "pass") << line;
    EXPECT_EQ(line["full_check_sum"]["expected"], "1FCFAF51") << line;
    if (b_slot) {
      EXPECT_EQ(line["failed"]["item"], 4) << line;
      EXPECT_EQ(line["failed"]["message"], 8) << line;
    } else {
      EXPECT_EQ(line["full_check_sum"]["read"], "1FCFAF51") << line;
    }
    if (b_slot) {
      EXPECT_FALSE(line["full_check_sum"].contains("read")) << line;
    }
    if (line["slot"] == "by-id_D" && line["unit"] == 2) {
      EXPECT_EQ(line["cycle"], 2) << line;
    }
  }
  EXPECT_EQ(units, 12);
  EXPECT_TRUE(ended);
}

// An adapter unplugged while its unit is written: that unit fails, the slot waits for the
// device, and once it is back the next cycle's unit passes on it.
TEST_F(Station, AnAdapterUnpluggedDuringAWriteFailsThatUnitAndTheSlotWaitsForIt) {
  std::unique_ptr<Tusim> a = plug_in("A", {"--pace-bps", "9600"});  // 6.4 s for the area
  StationRun run({"--station", "--port", "by-id/A", "DEMO.DAT"}, dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return run.out().find("writing") != std::string::npos; }))
      << run.out();
  unplug(a, "A");
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 1; })) << run.out();
  EXPECT_EQ(counts()["failed"], 1);
  EXPECT_TRUE(within(Seconds(5), [&] {
    return run.out().find("waiting for " + dir.file("by-id/A")) != std::string::npos;
  })) << run.out();
  a = plug_in("A");
  run.enter();
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 2; })) << run.out();
  EXPECT_EQ(counts()["passed"], 1);
  run.end_input();
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_TRUE(fs::exists(dir.path() / "by-id_A" / "000002" / "DEMO.SUM"));
}

// The counts and the units' numbers go on where the last run of the station left them.
TEST_F(Station, CountsAndUnitNumbersGoOnAfterARestart) {
  for (int run_number = 1; run_number <= 2; ++run_number) {
    SCOPED_TRACE(run_number);
    StationRun run({"--station", "--sim", "2", "DEMO.DAT"}, dir.path());
    ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 2L * run_number; })) << run.out();
    run.end_input();
    EXPECT_EQ(run.wait(), 0) << run.err();
  }
  EXPECT_EQ(counts()["slots"]["sim1"]["passed"], 2);
  EXPECT_EQ(counts()["slots"]["sim2"]["units"], 2);
  EXPECT_TRUE(fs::exists(dir.path() / "sim1" / "000002" / "DEMO.SUM"));
}

// --serial at the station: each unit's number stands on its slot's line, in its directory's
// name, in the summary and in its report line, which expects the Full Check-Sum of the
// unit's own image; an address outside every write area keeps the station from starting.
TEST_F(Station, SerialNumbersNameEachUnitAndItsFiles) {
  StationRun run({"--station", "--sim", "2", "--serial", "100:4:bcd:20260001", "--report",
                  "r.jsonl", "DEMO.DAT"},
                 dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 2; })) << run.out();
  run.end_input();
  ASSERT_EQ(run.wait(), 0) << run.err();
  std::set<std::string> numbers;
  for (const nlohmann::json& line : report_lines(dir.file("r.jsonl"))) {
    if (line["station"] != "unit") continue;
    const std::string number = line["serial_number"];
    numbers.insert(number);
    EXPECT_EQ(line["result"], "pass");
    EXPECT_EQ(line["full_check_sum"]["expected"], line["full_check_sum"]["read"]);
    EXPECT_NE(line["full_check_sum"]["expected"], "1FCFAF51");  // the image's own is not it
    const fs::path unit_dir = line["directory"].get<std::string>();
    EXPECT_EQ(unit_dir.filename().string(), "000001-" + number);
    EXPECT_TRUE(fs::exists(unit_dir / "DEMO.SUM")) << unit_dir;
    EXPECT_NE(run.out().find("serial " + number), std::string::npos) << run.out();
  }
  EXPECT_EQ(numbers, (std::set<std::string>{"20260001", "20260002"}));

  const Outcome outside =
      run_tuflash({"--station", "--sim", "--serial", "1F00:4:bcd", "DEMO.DAT"}, dir.path());
  EXPECT_EQ(outside.status, 2);
  EXPECT_NE(outside.err.find("not inside one write area"), std::string::npos) << outside.err;
}

// A file of the pinned job that changes between two cycles stops the station, named; an
// image that is not --expect-image's keeps it from starting.
TEST_F(Station, AChangedFileOfTheJobStopsTheStationNamingIt) {
  for (const char* name : {"DEMO.DAT", "DEMO.HEX", "DEMO.BIN"}) {
    SCOPED_TRACE(name);
    StationRun run({"--station", "--sim", "1", "--station-file", "s.json", "DEMO.DAT"}, dir.path());
    ASSERT_TRUE(within(Seconds(20), [&] {
      return run.out().find("Enter: next cycle") != std::string::npos;
    })) << run.out();
    const std::string path = dir.file(name);
    const std::string kept = ScratchDir::read(path);
    ScratchDir::write(path, kept + (std::string(name) == "DEMO.BIN" ? "x" : "\r\n"));
    run.enter();
    EXPECT_EQ(run.wait(), 10);
    EXPECT_NE(run.err().find(path + " changed"), std::string::npos) << run.err();
    ScratchDir::write(path, kept);
  }
  const Outcome wrong = run_tuflash(
      {"--station", "--sim", "--expect-image", std::string(64, 'a'), "DEMO.DAT"}, dir.path());
  EXPECT_EQ(wrong.status, 10);
  EXPECT_NE(wrong.err.find("not " + std::string(64, 'a')), std::string::npos) << wrong.err;
}

// --auto: after its unit the slot waits until the T/U has been switched off (silent for a
// second), then for the next one to answer, and programs it without Enter.
TEST_F(Station, AutoTakesTheNextUnitOnceTheTuWasSwitchedOffAndOn) {
  std::unique_ptr<Tusim> a = plug_in("A");
  StationRun run({"--station", "--auto", "--port", "by-id/A", "DEMO.DAT"}, dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 1; })) << run.out();
  ASSERT_TRUE(within(Seconds(5), [&] {
    return run.out().find("waiting for the unit to be switched off") != std::string::npos;
  })) << run.out();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(units_ended(), 1);  // the same unit, still on: not programmed again
  ::kill(a->pid(), SIGUSR1);
  // Off for a second: the slot then waits for the next unit.
  ASSERT_TRUE(within(Seconds(10), [&] {
    const std::string out = run.out();
    return out.find("waiting for a unit") != out.rfind("waiting for a unit");
  })) << run.out();
  ::kill(a->pid(), SIGUSR2);
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 2; })) << run.out();
  run.end_input();
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_EQ(counts()["passed"], 2);
}

// --limit ends the station once that many units have passed, without another Enter.
TEST_F(Station, LimitEndsTheStationOnceThatManyPassed) {
  StationRun run({"--station", "--sim", "2", "--limit", "3", "DEMO.DAT"}, dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] { return units_ended() == 2; })) << run.out();
  run.enter();
  EXPECT_EQ(run.wait(), 0) << run.err();
  EXPECT_GE(counts()["passed"], 3);
  EXPECT_NE(run.out().find("(limit)"), std::string::npos) << run.out();
}

// ESC (the end of the input) and Ctrl-C (SIGINT) while the slots wait for units: nothing
// is counted, no unit's directory is left, and the status tells which.
TEST_F(Station, EscAndCtrlCWhileTheSlotsWait) {
  std::unique_ptr<Tusim> a = plug_in("A", {"--silent"});
  for (const auto& [how, status] : {std::pair{"ESC", 0}, std::pair{"SIGINT", 130}}) {
    SCOPED_TRACE(how);
    StationRun run({"--station", "--port", "by-id/A", "DEMO.DAT"}, dir.path());
    ASSERT_TRUE(within(Seconds(10), [&] {
      return run.out().find("waiting for a unit") != std::string::npos;
    })) << run.out();
    if (std::string(how) == "ESC") {
      run.end_input();
    } else {
      ::kill(run.pid(), SIGINT);
    }
    EXPECT_EQ(run.wait(Seconds(10)), status) << run.err();
    EXPECT_NE(run.out().find(std::string("(") + how + ")"), std::string::npos) << run.out();
    EXPECT_EQ(units_ended(), 0);
    EXPECT_FALSE(fs::exists(dir.path() / "by-id_A" / "000001"));
  }
}

// ESC and Ctrl-C while a unit is written: it stops at its next block (message 38), counts
// as failed, and the station ends, with 0 for ESC and 130 for Ctrl-C.
TEST_F(Station, EscAndCtrlCDuringAWriteStopTheUnitAtItsNextBlock) {
  for (const auto& [how, status, outcome] :
       {std::tuple{"ESC", 0, "stopped"}, std::tuple{"SIGINT", 130, "interrupted"}}) {
    SCOPED_TRACE(how);
    fs::remove(dir.file("DEMO.station.json"));
    std::unique_ptr<Tusim> a = plug_in("A", {"--pace-bps", "9600"});
    StationRun run({"--station", "--port", "by-id/A", "DEMO.DAT"}, dir.path());
    ASSERT_TRUE(within(Seconds(20), [&] { return run.out().find("writing") != std::string::npos; }))
        << run.out();
    if (std::string(how) == "ESC") {
      run.end_input();
    } else {
      ::kill(run.pid(), SIGINT);
    }
    EXPECT_EQ(run.wait(Seconds(10)), status) << run.err();
    EXPECT_EQ(counts()["failed"], 1);
    EXPECT_NE(run.out().find(std::string("item 4 ") + outcome + ": message 38"), std::string::npos)
        << run.out();
    EXPECT_EQ(run.err().find("every unit was stopped") != std::string::npos,
              std::string(how) == "SIGINT")
        << run.err();
  }
}

// A device that is there but is no serial line: its worker takes no unit, and the report's
// line for it names no directory, since none is left.
TEST_F(Station, ADeviceThatWillNotOpenTakesNoUnitAndLeavesNoDirectory) {
  ScratchDir::write(dir.file("by-id/X"), "not a serial line");
  StationRun run({"--station", "--port", "by-id/X", "--report", "r.jsonl", "DEMO.DAT"}, dir.path());
  ASSERT_TRUE(within(
      Seconds(20),
      [&] { return ScratchDir::read(dir.file("r.jsonl")).find("no unit") != std::string::npos; }))
      << run.out() << run.err();
  run.end_input();
  EXPECT_EQ(run.wait(), 0) << run.err();
  for (const nlohmann::json& line : report_lines(dir.file("r.jsonl"))) {
    if (line.value("station", "") != "no unit") continue;
    EXPECT_FALSE(line.contains("directory")) << line;
    EXPECT_EQ(line["status"], 5) << line;
  }
  EXPECT_EQ(units_ended(), 0);
  EXPECT_FALSE(fs::exists(dir.path() / "by-id_X" / "000001"));
}

// Ctrl-C between cycles, when no unit is under way: 130, and no word of units stopped.
TEST_F(Station, CtrlCBetweenCyclesStopsNoUnit) {
  std::unique_ptr<Tusim> a = plug_in("A", {});
  StationRun run({"--station", "--port", "by-id/A", "DEMO.DAT"}, dir.path());
  ASSERT_TRUE(within(Seconds(20), [&] {
    return run.out().find("Enter: next cycle") != std::string::npos;
  })) << run.out();
  ::kill(run.pid(), SIGINT);
  EXPECT_EQ(run.wait(Seconds(10)), 130) << run.err();
  EXPECT_EQ(counts()["passed"], 1);
  EXPECT_EQ(run.err().find("every unit was stopped"), std::string::npos) << run.err();
}

}  // namespace
}  // namespace tuflash::e2e
