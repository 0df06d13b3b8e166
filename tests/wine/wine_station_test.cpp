// tuflash.exe --station under wine: two slots on COM ports over two cycles, driven through a
// pipe on standard input as a script drives it (a line is Enter, its end ESC): each unit in
// its slot's directory, the counts kept in the station file, and the report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "testing/test_util.h"
#include "tusim_process.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// tuflash.exe --station in `dir` under wine, its standard input a pipe (each enter() a
// line, end_input() its end), its outputs in run.out and run.err there.
class StationRun {
 public:
  StationRun(const ScratchDir& dir, const std::string& args) : dir_(dir) {
    const std::string keys = dir.file("keys");
    if (::mkfifo(keys.c_str(), 0600) != 0) return;
    if (!start_exe_shell(session_, "exec $EXE --station " + args + " <keys >run.out 2>run.err",
                         dir.path())) {
      return;
    }
    within(Seconds(30), [&] {
      keys_ = ::open(keys.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return keys_ >= 0;
    });
  }
  ~StationRun() { end_input(); }
  StationRun(const StationRun&) = delete;
  StationRun& operator=(const StationRun&) = delete;
  bool started() const { return keys_ >= 0; }
  bool enter() { return ::write(keys_, "\n", 1) == 1; }
  void ctrl_c() { session_.type("\x03"); }  // at the console
  void end_input() {                        // ESC
    if (keys_ >= 0) ::close(keys_);
    keys_ = -1;
  }
  // Whether `done` comes true within `timeout`, the console's output read meanwhile.
  bool within(Seconds timeout, const std::function<bool()>& done) {
    const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    while (!done()) {
      if (Clock::now() >= until) return false;
      session_.drain(Seconds(0.1));
    }
    return true;
  }
  int wait_exit(Seconds timeout) { return session_.wait_exit(timeout); }
  std::string out() const { return ScratchDir::read(dir_.file("run.out")); }
  std::string said() const { return out() + ScratchDir::read(dir_.file("run.err")); }
  nlohmann::json counts() const {
    return nlohmann::json::parse(ScratchDir::read(dir_.file("DEMO.station.json")), nullptr, false);
  }
  long units_ended() const {
    const nlohmann::json c = counts();
    return c.is_object() ? c.value("passed", 0L) + c.value("failed", 0L) : 0L;
  }

 private:
  const ScratchDir& dir_;
  PtySession session_;
  int keys_ = -1;
};

TEST(WineStation, TwoSlotsOverTwoCyclesDrivenThroughAPipe) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  copy_examples(dir.path());
  Tusim first;
  Tusim second;
  ComLease a(first.path());
  ComLease b(second.path());
  StationRun run(dir, "--items 5,4 --report run.jsonl --port " + a.name() + " --port " + b.name() +
                          " DEMO.DAT");
  ASSERT_TRUE(run.started());
  // Enter counts once every slot has ended its unit of the cycle.
  const auto cycle_over = [&](long units, std::size_t prompts) {
    return run.within(Seconds(90), [&] {
      return run.units_ended() == units && count_of(run.out(), "Enter: next cycle") >= prompts;
    });
  };
  ASSERT_TRUE(cycle_over(2, 1)) << run.said();
  ASSERT_TRUE(run.enter());
  ASSERT_TRUE(cycle_over(4, 2)) << run.said();
  run.end_input();
  EXPECT_EQ(run.wait_exit(Seconds(60)), 0) << run.said();

  const std::string screen = run.out();
  EXPECT_NE(screen.find("Making Write-Data finished successfully."), std::string::npos) << screen;
  EXPECT_NE(screen.find("passed 4 failed 0 yield 100.0 % (ESC)"), std::string::npos) << screen;
  const nlohmann::json counts = run.counts();
  for (const ComLease* com : {&a, &b}) {
    const std::string slot = com->unit_dir();
    SCOPED_TRACE(slot);
    EXPECT_EQ(counts["slots"][slot]["units"], 2) << counts;
    EXPECT_EQ(counts["slots"][slot]["passed"], 2) << counts;
    for (const char* unit : {"000001", "000002"}) {
      const fs::path unit_dir = dir.path() / slot / unit;
      EXPECT_TRUE(fs::exists(unit_dir / "DEMO.SUM")) << unit_dir;
      EXPECT_TRUE(fs::exists(unit_dir / "tuflash.out")) << unit_dir;
      EXPECT_FALSE(fs::exists(unit_dir / "tuflash.report")) << "taken into the station's report";
    }
    EXPECT_FALSE(fs::exists(dir.path() / slot / "000003"));
  }

  // A line for each unit, in its slot and cycle, and the station's end.
  int units = 0;
  std::map<int, int> in_cycle;
  bool end_seen = false;
  std::istringstream report(ScratchDir::read(dir.file("run.jsonl")));
  for (std::string text; std::getline(report, text);) {
    const nlohmann::json line = nlohmann::json::parse(text, nullptr, false);
    ASSERT_TRUE(line.is_object()) << text;
    if (line.value("station", "") == "end") {
      end_seen = true;
      EXPECT_EQ(line["cycles"], 2) << text;
      EXPECT_EQ(line["passed"], 4) << text;
      EXPECT_EQ(line["reason"], "ESC") << text;
    } else if (line.value("station", "") == "unit") {
      ++units;
      EXPECT_EQ(line["result"], "pass") << text;
      EXPECT_EQ(line["full_check_sum"]["read"], "1FCFAF51") << text;
      const std::string slot = line["slot"];
      EXPECT_TRUE(slot == a.unit_dir() || slot == b.unit_dir()) << text;
      EXPECT_NE(line["directory"].get<std::string>().find(slot), std::string::npos) << text;
      ++in_cycle[line["cycle"].get<int>()];
    }
  }
  EXPECT_EQ(units, 4);
  EXPECT_EQ(in_cycle, (std::map<int, int>{{1, 2}, {2, 2}}));
  EXPECT_TRUE(end_seen);
}

// ESC (the end of the input) and Ctrl-C at the console while a slot waits for its unit end
// the station with nothing counted; while a unit is written they reach its worker, which
// stops at the next block (message 38): the unit counts as failed. The station ends with 0
// after ESC, with 130 after Ctrl-C.
TEST(WineStation, EscAndCtrlCWhileASlotWaitsOrWritesEndTheStation) {
  const struct {
    const char* name;
    bool ctrl_c;
    std::vector<std::string> tusim;
    const char* shown;
    long failed;
    const char* result;
  } cases[] = {
      {"EscWaiting", false, {"--silent"}, "waiting for a unit", 0, "(ESC)"},
      {"EscWriting", false, {"--pace-bps", "9600"}, "writing", 1, "item 4 stopped: message 38"},
      {"CtrlCWaiting", true, {"--silent"}, "waiting for a unit", 0, "(Ctrl-C)"},
      {"CtrlCWriting",
       true,
       {"--pace-bps", "9600"},
       "writing",
       1,
       "item 4 interrupted: message 38"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir{ScratchDir::Cwd::kStay};
    copy_examples(dir.path());
    Tusim sim("", c.tusim);
    ComLease com(sim.path());
    StationRun run(dir, "--items 5,4 --port " + com.name() + " DEMO.DAT");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.within(Seconds(60), [&] {
      return run.out().find(c.shown) != std::string::npos;
    })) << run.said();
    if (c.ctrl_c) {
      run.ctrl_c();
    } else {
      run.end_input();
    }
    EXPECT_EQ(run.wait_exit(Seconds(60)), c.ctrl_c ? 130 : 0) << run.said();
    EXPECT_EQ(run.units_ended(), c.failed) << run.said();
    EXPECT_NE(run.out().find(c.result), std::string::npos) << run.said();
    EXPECT_EQ(fs::exists(dir.path() / com.unit_dir() / "000001"), c.failed != 0);
  }
}

}  // namespace
}  // namespace tuflash::e2e
