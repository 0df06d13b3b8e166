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

#include "testing/pty_session.h"
#include "testing/scratch_dir.h"
#include "tusim_process.h"
#include "wine_session.h"

namespace tuflash::e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether `done` comes true within `timeout`, the console's output read meanwhile.
bool within(PtySession& session, Seconds timeout, const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  while (!done()) {
    if (Clock::now() >= until) return false;
    session.drain(Seconds(0.1));
  }
  return true;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

// A unit's slot directory: the port's name, but for COM1 to COM9, which name the devices in
// every directory on Windows.
std::string slot_of(const ComLease& com) {
  return com.number() <= 9 ? com.name() + "-2" : com.name();
}

TEST(WineStation, TwoSlotsOverTwoCyclesDrivenThroughAPipe) {
  ScratchDir dir{ScratchDir::Cwd::kStay};
  copy_examples(dir.path());
  Tusim first;
  Tusim second;
  ComLease a(first.path());
  ComLease b(second.path());
  const std::string keys_path = dir.file("keys");
  ASSERT_EQ(::mkfifo(keys_path.c_str(), 0600), 0);
  PtySession session;
  ASSERT_TRUE(start_exe_shell(session,
                              "exec $EXE --station --items 5,4 --report run.jsonl --port " +
                                  a.name() + " --port " + b.name() +
                                  " DEMO.DAT <keys >run.out 2>run.err",
                              dir.path()));
  int keys = -1;
  ASSERT_TRUE(within(session, Seconds(30), [&] {
    keys = ::open(keys_path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return keys >= 0;
  }));
  const auto out = [&] { return ScratchDir::read(dir.file("run.out")); };
  const auto ended = [&] {
    const std::string text = ScratchDir::read(dir.file("DEMO.station.json"));
    const nlohmann::json c = nlohmann::json::parse(text, nullptr, false);
    if (!c.is_object()) return 0L;
    return c.value("passed", 0L) + c.value("failed", 0L);
  };
  // Enter counts once every slot has ended its unit of the cycle.
  const auto cycle_over = [&](long units, std::size_t prompts) {
    return within(session, Seconds(90), [&] {
      return ended() == units && count_of(out(), "Enter: next cycle") >= prompts;
    });
  };
  ASSERT_TRUE(cycle_over(2, 1)) << out() << ScratchDir::read(dir.file("run.err"));
  ASSERT_EQ(::write(keys, "\n", 1), 1);
  ASSERT_TRUE(cycle_over(4, 2)) << out() << ScratchDir::read(dir.file("run.err"));
  ::close(keys);  // ESC
  EXPECT_EQ(session.wait_exit(Seconds(60)), 0) << out() << ScratchDir::read(dir.file("run.err"));

  const std::string screen = out();
  EXPECT_NE(screen.find("Making Write-Data finished successfully."), std::string::npos) << screen;
  EXPECT_NE(screen.find("passed 4 failed 0 yield 100.0 % (ESC)"), std::string::npos) << screen;
  const nlohmann::json counts =
      nlohmann::json::parse(ScratchDir::read(dir.file("DEMO.station.json")), nullptr, false);
  for (const ComLease* com : {&a, &b}) {
    const std::string slot = slot_of(*com);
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
      EXPECT_TRUE(slot == slot_of(a) || slot == slot_of(b)) << text;
      EXPECT_NE(line["directory"].get<std::string>().find(slot), std::string::npos) << text;
      ++in_cycle[line["cycle"].get<int>()];
    }
  }
  EXPECT_EQ(units, 4);
  EXPECT_EQ(in_cycle, (std::map<int, int>{{1, 2}, {2, 2}}));
  EXPECT_TRUE(end_seen);
}

}  // namespace
}  // namespace tuflash::e2e
